#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

void NoteSignal(int) {}

// SIGUSR1 with a handler that does not restart calls: a blocked read or
// write it reaches fails with EINTR or returns what it had moved.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = &NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

void Pause(long microseconds) {
  const timespec t{0, microseconds * 1000};
  nanosleep(&t, nullptr);
}

bool SigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(PipeTest, BothEndsCloseOnExec) {
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  for (int fd : fds) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  CloseDescriptor(&fds[0]);
  CloseDescriptor(&fds[1]);
  EXPECT_EQ(fds[0], -1);
  EXPECT_EQ(fds[1], -1);
  CloseDescriptor(&fds[0]);  // a closed one stays closed
  CloseDescriptor(nullptr);
}

// A writer that hands over one byte at a time and interrupts the reader
// before each: the read waits through every short transfer and every
// interrupted call until all has come.
TEST(PipeTest, ReadAllWaitsForEveryByteThroughInterruptions) {
  InterruptingSignal signal;
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  std::vector<unsigned char> sent(40);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(37 * i + 1);
  const pthread_t reader = pthread_self();
  std::thread writer([&] {
    for (unsigned char byte : sent) {
      pthread_kill(reader, SIGUSR1);
      Pause(2000);
      ASSERT_EQ(write(fds[1], &byte, 1), 1);
    }
  });
  std::vector<unsigned char> received(sent.size());
  EXPECT_TRUE(ReadAll(fds[0], received.data(), received.size()));
  writer.join();
  EXPECT_EQ(received, sent);
  close(fds[0]);
  close(fds[1]);
}

// 1 MiB through a 64 KiB pipe to a slow reader that interrupts the writer:
// the write goes on after every partial transfer.
TEST(PipeTest, WriteAllMovesEverythingThroughPartialWrites) {
  InterruptingSignal signal;
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  std::vector<unsigned char> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>((i * 7919) >> 3);
  const pthread_t writer = pthread_self();
  std::vector<unsigned char> received;
  std::thread reader([&] {
    unsigned char chunk[4096];
    while (received.size() < sent.size()) {
      pthread_kill(writer, SIGUSR1);
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
      if (received.size() % (64 * 4096) == 0) Pause(1000);
    }
  });
  EXPECT_TRUE(WriteAll(fds[1], sent.data(), sent.size()));
  reader.join();
  EXPECT_TRUE(received == sent);
  close(fds[0]);
  close(fds[1]);
}

TEST(PipeTest, EndOfFileIsAFailedRead) {
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  char buffer[8];
  EXPECT_FALSE(ReadAll(fds[0], buffer, 4)) << "3 bytes then the end are fewer than 4";
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(ReadAll(fds[0], buffer, 1));
  EXPECT_TRUE(ReadAll(fds[0], buffer, 0)) << "nothing asked, nothing missing";
  close(fds[0]);
}

// Without a reader the write fails with EPIPE: the process lives on, the
// thread's mask and the disposition of SIGPIPE are what they were, and no
// SIGPIPE is left pending.
TEST(PipeTest, WriteWithoutReaderFailsWithEpipe) {
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  sigset_t maskBefore, maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  close(fds[0]);
  const char bytes[16] = {};
  EXPECT_FALSE(WriteAll(fds[1], bytes, sizeof bytes));
  EXPECT_EQ(errno, EPIPE);
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  EXPECT_FALSE(SigpipePending());
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  close(fds[1]);
}

// A SIGPIPE that was pending before the write is not ours to take.
TEST(PipeTest, APendingSigpipeOfOthersStays) {
  sigset_t pipeSet, previous;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  raise(SIGPIPE);
  ASSERT_TRUE(SigpipePending());
  int fds[2];
  ASSERT_EQ(OpenPipe(fds), 0);
  close(fds[0]);
  EXPECT_FALSE(WriteAll(fds[1], "x", 1));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(SigpipePending());
  const timespec zero{0, 0};
  EXPECT_EQ(sigtimedwait(&pipeSet, nullptr, &zero), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(fds[1]);
}

}  // namespace
