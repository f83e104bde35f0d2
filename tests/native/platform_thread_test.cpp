#include "platform/runtime/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

using namespace qel::platform;

// The context thread's promises: its name, a stack of the asked size, and
// that the caller goes on only after the body has ended.
TEST(OwnThread, RunsNamedWithItsStackAndIsJoined) {
  std::string name;
  size_t stack = 0;
  bool ran = false;
  run_on_own_thread({.name = "qel-context-with-a-long-name", .stack_size = 8u * 1024u * 1024u}, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(name, "qel-context-wit");  // the system keeps 15 bytes
  EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(OwnThread, DetachedThreadRunsOnItsOwn) {
  std::mutex mutex;
  std::condition_variable done;
  bool ran = false;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  start_detached_thread({}, [&] {
    std::lock_guard lock(mutex);
    other_thread = !pthread_equal(pthread_self(), caller);
    ran = true;
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return ran; });
  EXPECT_TRUE(other_thread);
}
