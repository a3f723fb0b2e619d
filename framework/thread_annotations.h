// Annotations for clang's thread-safety analysis (-Wthread-safety): which lock guards a member,
// which functions take or need a lock. scripts/check-threads runs the analysis over the module;
// other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VELMIRO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMIRO_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) VELMIRO_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its lifetime.
#define SCOPED_CAPABILITY VELMIRO_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define GUARDED_BY(lock) VELMIRO_THREAD_ANNOTATION(guarded_by(lock))
// A function that takes, gives back or needs the lock.
#define ACQUIRE(...) VELMIRO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMIRO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMIRO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define REQUIRES(...) VELMIRO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMIRO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) VELMIRO_THREAD_ANNOTATION(lock_returned(lock))
