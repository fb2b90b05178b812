# SPDX-License-Identifier: MIT
"""Calls the extraction module directly, for measurements a whole restore would blur: how
many worker threads suit an archive's shape, and how often progress arrives."""

import ctypes
import os
import time

ACTION_EXTRACT = 8
PHASE_EXTRACTING, PHASE_READING = 0, 1
NO_DIRECTORY_NAMES = 0x0001
USO_EXTERNALPROG = 0x0001


class Progress(ctypes.Structure):
    _fields_ = [("members_done", ctypes.c_ulonglong), ("members_total", ctypes.c_ulonglong),
                ("bytes_done", ctypes.c_ulonglong), ("bytes_total", ctypes.c_ulonglong), ("phase", ctypes.c_int)]


PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Progress))
RECORD_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)  # a warning or a member, unread here
STOP_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class Request(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("action", ctypes.c_int), ("zip_file", ctypes.c_char_p),
                ("destination", ctypes.c_char_p), ("file_spec", ctypes.c_char_p), ("index_of_item", ctypes.c_int),
                ("options", ctypes.c_uint), ("sub_options", ctypes.c_uint), ("progress_title", ctypes.c_char_p),
                ("threads", ctypes.c_uint), ("whole_member_limit", ctypes.c_ulonglong),
                ("parallel_member_limit", ctypes.c_ulonglong), ("progress", PROGRESS_FN), ("warning", RECORD_FN),
                ("member", RECORD_FN), ("context", ctypes.c_void_p), ("stop", STOP_FN),
                ("memory_budget", ctypes.c_ulonglong), ("memory_cap", ctypes.c_ulonglong),
                ("password", ctypes.c_char_p)]


class Result(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("files_written", ctypes.c_ulonglong),
                ("bytes_written", ctypes.c_ulonglong), ("error", ctypes.c_char * 1024),
                ("memory_budget", ctypes.c_ulonglong), ("memory_cap", ctypes.c_ulonglong),
                ("memory_peak", ctypes.c_ulonglong)]


class Module:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.dunzip.argtypes = [ctypes.POINTER(Request), ctypes.POINTER(Result)]
        self.lib.dunzip.restype = ctypes.c_int

    def call(self, request):
        """Returns (status, error, seconds)."""
        result = Result()
        result.struct_size = ctypes.sizeof(Result)
        start = time.monotonic()
        status = self.lib.dunzip(ctypes.byref(request), ctypes.byref(result))
        return status, result.error.decode(errors="replace"), time.monotonic() - start

    def extract(self, archive, destination, threads=0, on_progress=None, password=None):
        """Returns (status, error, seconds, progress times)."""
        stamps = []

        def progress(_context, p):
            stamps.append(time.monotonic())
            if on_progress:
                on_progress(p.contents)

        r = Request()
        r.struct_size = ctypes.sizeof(Request)
        r.action = ACTION_EXTRACT
        r.zip_file = os.fsencode(archive)
        r.destination = os.fsencode(destination)
        r.file_spec = b"*.*"
        r.options = NO_DIRECTORY_NAMES
        r.sub_options = USO_EXTERNALPROG
        r.progress = PROGRESS_FN(progress)
        r.threads = threads
        r.password = password
        start = time.monotonic()
        status, error, seconds = self.call(r)
        return status, error, seconds, [s - start for s in stamps]
