// Linux random sources for the module's random bytes. No fallback here: a
// failing source answers false and the caller moves on to the next one.
#include "platform/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace rurir::platform {

bool bGetRandomBytes(void *pBuffer, size_t n) {
  auto *p = static_cast<uint8_t *>(pBuffer);
  while (n > 0) {
    ssize_t nGot = getrandom(p, n, 0);
    if (nGot < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (nGot == 0) return false;  // never expected; do not spin
    p += nGot;
    n -= static_cast<size_t>(nGot);
  }
  return true;
}

bool bReadUrandom(void *pBuffer, size_t n) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  auto *p = static_cast<uint8_t *>(pBuffer);
  bool bOk = true;
  while (n > 0) {
    ssize_t nGot = read(fd, p, n);
    if (nGot < 0 && errno == EINTR) continue;
    if (nGot <= 0) {
      bOk = false;
      break;
    }
    p += nGot;
    n -= static_cast<size_t>(nGot);
  }
  close(fd);
  return bOk;
}

int nGetProcessId() { return static_cast<int>(getpid()); }
int64_t nGetThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

}  // namespace rurir::platform
