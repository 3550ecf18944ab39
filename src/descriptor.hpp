// Descriptors the tool opens for itself (the port, a socket, the wake pipe).
#pragma once

namespace vantor {

// `fd`, or a duplicate of it above the standard streams (with close-on-exec)
// when it took the number of a closed one: what the tool prints must never go
// to the device. The original is closed when it was moved. -1 with errno set
// when it could not be moved (the original is closed all the same).
int above_standard_streams(int fd);

}  // namespace vantor
