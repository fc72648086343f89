/* Export markers shared by the four host services.
 *
 * Every service is its own shared library built with hidden visibility; only
 * the functions marked here are visible. Each service's build defines
 * <NAME>_BUILDING so that its own declarations export rather than import. */
#ifndef ROWPIPE_SVC_EXPORT_H
#define ROWPIPE_SVC_EXPORT_H

#if defined(_WIN32)
#define SVC_EXPORT __declspec(dllexport)
/* No dllimport: the import library's stubs serve calls into the DLL, and the
 * same declarations also link against a service's static core library, as
 * the unit tests do. The services export functions only, never data. */
#define SVC_IMPORT
#define SVC_CALL __cdecl
#else
#define SVC_EXPORT __attribute__((visibility("default")))
#define SVC_IMPORT
#define SVC_CALL
#endif

#endif
