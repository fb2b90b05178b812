/* SPDX-License-Identifier: MIT */
/* The extraction module's one C entry. Kept to plain C types so the module can be loaded
   with dlopen and replaced without rebuilding its callers. */
#ifndef VOK_DUNZIP_H
#define VOK_DUNZIP_H

/* A C header: typedef and stddef.h are C's, whatever C++ file includes it. */
/* NOLINTBEGIN(modernize-use-using, modernize-deprecated-headers) */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* actions */
#define DUNZIP_ACTION_EXTRACT 8
#define DUNZIP_ACTION_PLAN 1 /* read, plan and check the room as for extracting; write nothing */
#define DUNZIP_ACTION_TEST 2 /* plan, then decode and check every member to be written; write nothing */

/* options */
#define DUNZIP_NO_DIRECTORY_NAMES 0x0001u /* flatten: keep each member's last name part */
#define DUNZIP_RECURSE 0x0002u            /* never set by this tool */
#define DUNZIP_OVERWRITE 0x0004u          /* never set by this tool */
/* DUNZIP_ACTION_TEST only: a damaged member is reported as a warning and the test goes on;
   the call then fails with DUNZIP_DAMAGED, "N of M members are damaged" */
#define DUNZIP_TEST_EVERY_MEMBER 0x0008u
/* DUNZIP_ACTION_PLAN only: encrypted members are listed, and nothing checked, without a
   password */
#define DUNZIP_LIST_ENCRYPTED 0x0010u

/* sub-options */
#define DUNZIP_USO_EXTERNALPROG 0x0001u  /* progress goes to the caller's callback */
#define DUNZIP_USO_EXTPROGCANCEL 0x0002u /* never set by this tool */
#define DUNZIP_USO_MINORCANCEL 0x0004u   /* never set by this tool */

/* progress phases */
#define DUNZIP_PHASE_EXTRACTING 0 /* members are written or checked */
#define DUNZIP_PHASE_READING 1    /* the directory is read and the members planned */

/* results */
enum dunzip_status {
    DUNZIP_OK = 0,
    DUNZIP_BAD_REQUEST = 1,    /* a field of the request is missing or unknown */
    DUNZIP_OPEN_FAILED = 2,    /* not a readable zip archive */
    DUNZIP_NO_FILES = 3,       /* no member would be written */
    DUNZIP_ENCRYPTED = 4,      /* a member needs a password */
    DUNZIP_DAMAGED = 5,        /* a member cannot be read: CRC, truncation, bad sizes */
    DUNZIP_NO_SPACE = 6,       /* the destination cannot hold the members */
    DUNZIP_WRITE_FAILED = 7,   /* a file could not be created, written or flushed */
    DUNZIP_UNSUPPORTED = 8,    /* a member's compression method cannot be read */
    DUNZIP_STOPPED = 9,        /* the caller's stop callback asked to stop */
    DUNZIP_WRONG_PASSWORD = 10 /* the password does not open the encrypted members */
};

/* why a warning was raised */
enum dunzip_reason {
    DUNZIP_SKIPPED_NO_FILE_PART = 1, /* its name is empty, "." or ".." once flattened */
    DUNZIP_SKIPPED_SYMLINK = 2,      /* links are never created */
    DUNZIP_SKIPPED_DUPLICATE = 3,    /* an earlier member of the same flattened name wins */
    DUNZIP_LOCAL_NAME_DIFFERS = 4,   /* written, but its local header names it otherwise */
    DUNZIP_MEMBER_DAMAGED = 5,       /* DUNZIP_TEST_EVERY_MEMBER: it cannot be read whole */
    /* written, but the archive's records disagree on it (the member count, a member's size);
       stored is "" when the warning is about the archive as a whole */
    DUNZIP_RECORDS_DISAGREE = 6,
    DUNZIP_SKIPPED_UNFIT_NAME = 7 /* no file can have its name here: CON, a:b on Windows */
};

typedef struct dunzip_progress {
    unsigned long long members_done;
    unsigned long long members_total;
    unsigned long long bytes_done;
    unsigned long long bytes_total;
    int phase; /* DUNZIP_PHASE_EXTRACTING, or DUNZIP_PHASE_READING: members_done of members_total
                  records (0 until the directory's count is known), no bytes */
} dunzip_progress;

/* Valid only during the callback. */
typedef struct dunzip_warning {
    const char* stored;  /* the member's name in the archive, as UTF-8 */
    const char* written; /* the file it is written to; NULL when it is skipped */
    int reason;          /* enum dunzip_reason */
    const char* text;    /* one line for the user: "Skipped a/b: its name has no file part" */
} dunzip_warning;

/* A member that is (or, for DUNZIP_ACTION_PLAN, would be) written. Valid only during the
   callback. */
typedef struct dunzip_member {
    const char* stored;
    const char* written;
    unsigned long long size;
    unsigned long long packed_size;
    unsigned crc;
    unsigned method;         /* the zip number */
    const char* method_name; /* "Deflate", "LZMA", ... */
    long long mtime;         /* seconds since 1970; with mtime_nsec the time the file gets */
    long mtime_nsec;
    int encrypted; /* non-zero: it needs the password */
} dunzip_member;

typedef void (*dunzip_progress_fn)(void* context, const dunzip_progress* progress);
typedef void (*dunzip_warning_fn)(void* context, const dunzip_warning* warning);
typedef void (*dunzip_member_fn)(void* context, const dunzip_member* member);
typedef int (*dunzip_stop_fn)(void* context); /* non-zero: stop */

/* What the caller asks; the module never writes to it. */
typedef struct dunzip_request {
    size_t struct_size; /* sizeof(dunzip_request), so the module can refuse a stranger */
    int action;         /* DUNZIP_ACTION_EXTRACT, DUNZIP_ACTION_PLAN or DUNZIP_ACTION_TEST */
    const char* zip_file;
    /* An existing folder, empty, on the file system that receives the files. Members are
       written only directly into it. May be NULL or empty for DUNZIP_ACTION_PLAN and
       DUNZIP_ACTION_TEST; when given, the length of the names and the room are checked as
       for extracting. */
    const char* destination;
    const char* file_spec; /* "*.*" matches every member name, with or without a dot */
    int index_of_item;     /* 0: all members */
    unsigned options;
    unsigned sub_options;
    const char* progress_title;
    unsigned threads;                         /* most worker threads, 0: the module's choice; never
                                                 more than the usable cores */
    unsigned long long whole_member_limit;    /* 0: the module's choice. A deflated member whose
                                                 packed and unpacked sizes together fit is inflated
                                                 in one piece in memory; larger ones are streamed */
    unsigned long long parallel_member_limit; /* 0: the module's choice. A deflated member not
                                                 inflated whole and packed larger than this is
                                                 inflated on several threads; set, also where
                                                 the cores would not choose it */

    /* Called on the calling thread only; each may be NULL. */
    dunzip_progress_fn progress; /* at least five times a second while extracting or testing,
                                    from the start: the directory's reading is a phase */
    dunzip_warning_fn warning;   /* in the archive's order */
    dunzip_member_fn member;     /* every member written, in the archive's order, before any is */
    void* context;
    /* On the calling thread, may be NULL: asked each time progress is reported while members
       are written or checked. Once it
       answers non-zero the workers stop, what the call wrote is removed, and the call returns
       DUNZIP_STOPPED; a member found damaged by then is reported instead. */
    dunzip_stop_fn stop;
    /* Decoder memory for the whole run, whatever the threads (0: the module's choice, from
       the machine's memory). A member's decoder reserves what its headers ask before it
       starts, and waits while others hold the rest; one asking more than memory_budget waits
       to run alone, and one asking more than memory_cap is refused. */
    unsigned long long memory_budget;
    unsigned long long memory_cap;
    /* NUL-terminated, NULL: none. One password for every encrypted member; before anything
       is written (and in a plan) it is tried on one of them, and one it does not open fails
       the call with DUNZIP_WRONG_PASSWORD. The module keeps no copy after the call. */
    const char* password;
} dunzip_request;

/* What the module answers. */
typedef struct dunzip_result {
    size_t struct_size;               /* sizeof(dunzip_result) */
    unsigned long long files_written; /* for DUNZIP_ACTION_PLAN and _TEST: the files that would be */
    unsigned long long bytes_written;
    char error[1024];                 /* the reason, when the status is not DUNZIP_OK */
    unsigned long long memory_budget; /* as the run took them */
    unsigned long long memory_cap;
    unsigned long long memory_peak; /* the most decoder memory reserved at once */
} dunzip_result;

/* Extracts every matching member into destination, for DUNZIP_ACTION_PLAN only lists them,
   and for DUNZIP_ACTION_TEST decodes and checks them as extracting would, with the same
   failures. On any failure nothing that this call wrote is left in destination. Each written
   file has been flushed to disk and carries the member's stored modification time. */
int dunzip(const dunzip_request* request, dunzip_result* result);

typedef int (*dunzip_fn)(const dunzip_request* request, dunzip_result* result);

#ifdef __cplusplus
}
#endif
/* NOLINTEND(modernize-use-using, modernize-deprecated-headers) */

#endif
