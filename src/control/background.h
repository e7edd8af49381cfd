// Going into the background: a grandchild in a new session carries on,
// with descriptors 0 to 2 on /dev/null and nothing else open.
#ifndef KELVO_CONTROL_BACKGROUND_H
#define KELVO_CONTROL_BACKGROUND_H

struct Background {
  enum class Role {
    background,  // the process that carries on
    handedOver,  // the invoking or the intermediate process: end with status
    failed,      // the first fork failed: the caller carries on
  };
  Role role = Role::background;
  int status = 0;
};

// The processes that hand over must end at once with their status, through
// _exit: nothing buffered is theirs to write.
Background forkIntoBackground(bool messages);

#endif
