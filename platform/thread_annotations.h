// Clang thread-safety annotations (-Wthread-safety). Other compilers see
// nothing. They write down which lock guards which member and which functions
// expect a lock held, so that the clang build checks it.
#ifndef QUIBEX_PLATFORM_THREAD_ANNOTATIONS_H_
#define QUIBEX_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QUIBEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUIBEX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUIBEX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUIBEX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUIBEX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUIBEX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUIBEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUIBEX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUIBEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUIBEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUIBEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUIBEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUIBEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QUIBEX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QUIBEX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUIBEX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // QUIBEX_PLATFORM_THREAD_ANNOTATIONS_H_
