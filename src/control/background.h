// Going into the background: a grandchild in a new session carries on,
// with descriptors 0 to 2 on /dev/null and nothing else open but the held
// pid file, whose lock must stay with the instance.
#ifndef KELVO_CONTROL_BACKGROUND_H
#define KELVO_CONTROL_BACKGROUND_H

struct Background {
  enum class Role {
    background,  // the process that carries on
    handedOver,  // the invoking or the intermediate process: end with status
    failed,      // no background process came about: the caller carries on
  };
  Role role = Role::background;
  int status = 0;
};

// The processes that hand over must end at once with their status, through
// _exit: nothing buffered is theirs to write. When the intermediate process
// fails, the caller carries on (failed) if staysOnFailure, as a running
// instance asked to detach does, and ends with status 1 otherwise.
// keepFd (-1: none) stays open in the background process: the held pid
// file, whose lock must stay with the instance.
Background forkIntoBackground(bool messages, bool staysOnFailure, int keepFd);

#endif
