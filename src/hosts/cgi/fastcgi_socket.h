#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "core/errors.h"

namespace quorvel {

// A listening socket named as "unix:PATH" or "HOST:PORT", that cannot be opened.
struct FastCgiSocketError : Error {
  using Error::Error;
};

// Who may connect to a socket file this process makes; unset, what the umask and the
// process's own group give.
struct SocketFileAccess {
  std::optional<mode_t> mode;  // the permission bits, 0777 at most
  std::optional<gid_t> group;
};

// Opens "unix:PATH" (the socket file replaces an old one at PATH) or "HOST:PORT". The socket
// file has its mode from the moment it is made and its group before it listens, so nobody
// else can connect in between. It is removed when the process exits or ends by SIGTERM or
// SIGINT, unless another file has taken its place by then.
int openFastCgiSocket(std::string_view address, const SocketFileAccess& access = {});

// From now on SIGTERM and SIGINT end the process at once, as by default, the socket file made
// by openFastCgiSocket removed first.
void stopSignalsRemoveTheSocketFile();

}  // namespace quorvel
