/* The extraction module's one C entry. Kept to plain C types so the module can be loaded
   with dlopen and replaced without rebuilding its callers. */
#ifndef VOK_DUNZIP_H
#define VOK_DUNZIP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUNZIP_ACTION_EXTRACT 8
#define DUNZIP_ACTION_PLAN 1 /* read and plan as for extracting; write nothing */
#define DUNZIP_ACTION_TEST 2 /* decode every member and check its CRC; write nothing */

/* options */
#define DUNZIP_NO_DIRECTORY_NAMES 0x0001u /* flatten: keep each member's last name part */
#define DUNZIP_RECURSE 0x0002u            /* never set by this tool */
#define DUNZIP_OVERWRITE 0x0004u          /* never set by this tool */

/* sub-options */
#define DUNZIP_USO_EXTERNALPROG 0x0001u  /* progress goes to the caller's callback */
#define DUNZIP_USO_EXTPROGCANCEL 0x0002u /* never set by this tool */
#define DUNZIP_USO_MINORCANCEL 0x0004u   /* never set by this tool */

/* results */
enum dunzip_status {
    DUNZIP_OK = 0,
    DUNZIP_BAD_REQUEST = 1,  /* a field of the request is missing or unknown */
    DUNZIP_OPEN_FAILED = 2,  /* not a readable zip archive */
    DUNZIP_NO_FILES = 3,     /* no member would be written */
    DUNZIP_ENCRYPTED = 4,    /* a member needs a password */
    DUNZIP_DAMAGED = 5,      /* a member cannot be read: CRC, truncation, bad sizes */
    DUNZIP_NO_SPACE = 6,     /* the destination cannot hold the members */
    DUNZIP_WRITE_FAILED = 7, /* a file could not be created, written or flushed */
    DUNZIP_STOPPED = 9       /* the caller's stop callback asked for it */
};

typedef struct dunzip_progress {
    unsigned long long members_done;
    unsigned long long members_total;
    unsigned long long bytes_done;
    unsigned long long bytes_total;
} dunzip_progress;

typedef void (*dunzip_progress_fn)(void* context, const dunzip_progress* progress);
typedef void (*dunzip_warning_fn)(void* context, const char* text);

/* A member that would be written, for DUNZIP_ACTION_PLAN. Valid only during the callback. */
typedef struct dunzip_member {
    const char* stored;  /* its name in the archive */
    const char* written; /* the file it would be written to */
    unsigned long long size;
    unsigned long long packed_size;
    unsigned crc;
    long long mtime; /* seconds since 1970; -1 when the archive holds none */
} dunzip_member;
typedef void (*dunzip_member_fn)(void* context, const dunzip_member* member);
/* Polled on the calling thread while members are written or checked; non-zero stops the call. */
typedef int (*dunzip_stop_fn)(void* context);

typedef struct dunzip_request {
    size_t struct_size; /* sizeof(dunzip_request), so the module can refuse a stranger */
    int action;         /* DUNZIP_ACTION_EXTRACT */
    const char* zip_file;
    /* An existing folder, empty, on the file system that receives the files. Members are
       written only directly into it. */
    const char* destination;
    const char* file_spec; /* "*.*" matches every member name, with or without a dot */
    int index_of_item;     /* 0: all members */
    unsigned options;
    unsigned sub_options;
    const char* progress_title;

    dunzip_progress_fn progress; /* may be NULL */
    dunzip_warning_fn warning;   /* skipped members; may be NULL */
    void* context;

    /* out */
    unsigned long long files_written;
    unsigned long long bytes_written;
    char error[1024]; /* the reason, when the status is not DUNZIP_OK */

    /* Added later. A request of the first layout ends here (struct_size =
       offsetof(dunzip_request, threads)) and gets the defaults. 0 leaves each to the module. */
    unsigned threads;                      /* most worker threads; never more than the usable cores */
    unsigned long long whole_member_limit; /* a deflated member whose packed and unpacked sizes
                                              together fit is inflated in one piece in memory;
                                              larger ones are streamed */
    /* Added later still: called for every member a plan would write, in the archive's order. */
    dunzip_member_fn member;
    dunzip_stop_fn stop; /* may be NULL */
} dunzip_request;

/* For DUNZIP_ACTION_PLAN and DUNZIP_ACTION_TEST the destination may be NULL; when it is
   given, its room is checked as for extracting. Neither action writes anything.
   Extracts every matching member into destination. On any failure nothing that this call
   wrote is left in destination. Each written file has been flushed to disk and carries the
   member's stored modification time. The progress and warning callbacks are called on the
   calling thread only, progress at least five times a second while the call runs. */
int dunzip(dunzip_request* request);

typedef int (*dunzip_fn)(dunzip_request* request);

#ifdef __cplusplus
}
#endif

#endif
