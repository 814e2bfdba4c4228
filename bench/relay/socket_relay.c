// The smallest relay there is, for comparison: a primary that holds a Unix socket name and
// appends every request it is handed to a file, and a second instance that connects, writes its
// request and exits without waiting for an answer.
//   socket_relay serve SOCKET OUT_FILE   (the primary; prints "ready" once it listens)
//   socket_relay SOCKET REQUEST          (the second instance)
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int make_address(const char* path, struct sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address->sun_path) return -1;
  strcpy(address->sun_path, path);
  return 0;
}

static int serve(const char* path, const char* out_path) {
  struct sockaddr_un address;
  if (make_address(path, &address) != 0) return 2;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    perror("listen");
    return 2;
  }
  FILE* out = fopen(out_path, "a");
  if (out == NULL) return 2;
  printf("ready\n");
  fflush(stdout);
  char buffer[8192];
  for (;;) {
    const int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    size_t used = 0;
    for (;;) {
      const ssize_t got = read(connection, buffer + used, sizeof buffer - 1 - used);
      if (got <= 0) break;
      used += (size_t)got;
      if (used == sizeof buffer - 1) break;
    }
    close(connection);
    buffer[used] = '\0';
    fprintf(out, "%s\n", buffer);
    fflush(out);
  }
}

static int relay(const char* path, const char* request) {
  struct sockaddr_un address;
  if (make_address(path, &address) != 0) return 2;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  const size_t size = strlen(request);
  if (write(fd, request, size) != (ssize_t)size) return 1;
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc == 3) return relay(argv[1], argv[2]);
  fprintf(stderr, "usage: socket_relay serve SOCKET OUT_FILE | socket_relay SOCKET REQUEST\n");
  return 2;
}
