#ifndef KELVO_CONTROL_DAEMON_H
#define KELVO_CONTROL_DAEMON_H

// Continues in a grandchild in a new session with descriptors 0 to 2 on
// /dev/null and no other descriptor open; the calling process ends with
// status 0. Returns 0 in the background process, -1 when the first fork
// failed (the caller then carries on in the foreground).
int forkIntoBackground(bool messages);

#endif
