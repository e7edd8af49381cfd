// Going into the background: a grandchild in a new session carries on,
// with descriptors 0 to 2 on /dev/null and nothing else open but the held
// pid file, whose lock must stay with the instance.
#ifndef KELVO_CONTROL_BACKGROUND_H
#define KELVO_CONTROL_BACKGROUND_H

#include "store/pid_file.h"

struct Background {
  enum class Role {
    background,  // the process that carries on
    handedOver,  // the invoking process: end with status (1: no background
                 // process came about, and the caller releases what it holds)
    failed,      // no background process came about: the caller carries on
    helper,      // the intermediate process, or a background process that
                 // could not take the pid file over: end at once with
                 // status, leaving every file to the invoking process
  };
  Role role = Role::background;
  int status = 0;
};

// The processes that end must do so at once with their status, through
// _exit: nothing buffered is theirs to write. The background process
// first makes the held pid file name itself (takeOverPidFile), and only
// then are the others told to end, so that the file never names a process
// that has ended while the instance lives on; when it cannot, it says why
// and no background process comes about. When no background process came
// about, the caller carries on (failed) if staysOnFailure, as a running
// instance asked to detach does, and ends with status 1 otherwise. The
// first fork failing is failed either way: the caller carries on in the
// foreground.
Background forkIntoBackground(bool messages, bool staysOnFailure, PidFile& held);

#endif
