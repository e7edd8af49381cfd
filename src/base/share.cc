#include "base/share.h"

#include <limits>

long long flooredShare(long long part, long long whole, long long scale) {
  if (whole <= 0 || part >= whole) return scale;
  if (part <= 0) return 0;
  const long long fits = std::numeric_limits<long long>::max() / scale;
  if (whole > fits) {
    // Dividing both by the same factor keeps the share to within a unit.
    const long long factor = whole / fits + 1;
    part /= factor;
    whole /= factor;
  }
  const long long share = part * scale / whole;
  return share < scale ? share : scale - 1;
}

long long ceiledShare(long long part, long long whole, long long scale) {
  if (whole <= 0 || part <= 0) return 0;
  return scale - flooredShare(whole - part, whole, scale);
}
