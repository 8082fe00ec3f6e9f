#pragma once
// Writes to a socket that cannot take MSG_NOSIGNAL (sendfile(2), OpenSSL's socket BIO) raise SIGPIPE
// when the peer has gone, and SIGPIPE's default action ends the whole program. A HeldSigpipe holds
// the signal back on the calling thread while it lives, and takes off again a SIGPIPE that the calls
// made meanwhile raised, so such a write only fails with EPIPE. Thread-local by nature: make one on
// the thread that writes, around the calls, never share it.

#include <signal.h>

namespace zt::net {

class HeldSigpipe {
 public:
  HeldSigpipe();
  ~HeldSigpipe();
  HeldSigpipe(const HeldSigpipe&) = delete;
  HeldSigpipe& operator=(const HeldSigpipe&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
  bool was_pending_ = false;
};

}  // namespace zt::net
