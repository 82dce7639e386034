// VORN_SKIP_UNDER_THREAD_SANITIZER(reason): ends a GoogleTest body as skipped in a ThreadSanitizer build.
//
// For the few checks of how much processor time a step takes: the sanitiser slows memory copies and checksums
// unevenly (some ten times, others far more), so a bound that holds in every other build means nothing there.
// A rule that such a check holds has a test on an injected clock as well, which runs in every build.
//
//     TEST(Channel, TheLargestFramesHoldTheThreadATurnAtATime)
//     {
//         VORN_SKIP_UNDER_THREAD_SANITIZER("turns are timed on the thread's processor time");
//         ...
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#endif

#if defined(VORN_THREAD_SANITIZER)
#define VORN_SKIP_UNDER_THREAD_SANITIZER(reason) GTEST_SKIP() << "under ThreadSanitizer: " << (reason)
#else
#define VORN_SKIP_UNDER_THREAD_SANITIZER(reason) static_cast<void>(0)
#endif
