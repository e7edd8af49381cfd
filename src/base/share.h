// Shares of a whole in fixed decimals, as the availability figures show
// them: cut towards zero, never rounded up, for any values a file may hold.
#ifndef KELVO_BASE_SHARE_H
#define KELVO_BASE_SHARE_H

// part / whole in units of 1/scale, rounded down: flooredShare(1, 3, 1000)
// is 333. part is taken within 0 and whole, and a part short of the whole
// never gives all of scale, however large the numbers; a whole of 0 or
// less gives scale. No product can overflow: numbers too large for the
// exact product are scaled down first.
long long flooredShare(long long part, long long whole, long long scale);

// The same rounded up, as a loss is shown: any part above 0 gives at
// least a unit, and only none gives 0 (also for a whole of 0 or less).
long long ceiledShare(long long part, long long whole, long long scale);

#endif
