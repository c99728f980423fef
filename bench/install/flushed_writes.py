"""Writes files of the given sizes into a folder as a downloader that flushes each file to disk
before renaming it would, without any network: up to N files at once, each written in 128 KiB
pieces to a temporary name, flushed (fsync), closed and renamed. The benchmark times it as the
disk's own floor for a flush before every rename.

    flushed_writes.py FOLDER SIZES_FILE [THREADS]

SIZES_FILE holds one size in bytes per line."""

import os
import sys
import threading

PIECE = 128 * 1024


def main():
    folder, sizes_file = sys.argv[1], sys.argv[2]
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    with open(sizes_file) as f:
        sizes = [int(line) for line in f if line.strip()]
    piece = b"x" * PIECE
    lock = threading.Lock()
    cursor = [0]

    def work():
        while True:
            with lock:
                index = cursor[0]
                cursor[0] += 1
            if index >= len(sizes):
                return
            temporary = os.path.join(folder, f".tmp{index:05d}")
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                left = sizes[index]
                while left > 0:
                    left -= os.write(fd, piece[:min(left, PIECE)])
                os.fsync(fd)
            finally:
                os.close(fd)
            os.rename(temporary, os.path.join(folder, f"{index:05d}"))

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()


if __name__ == "__main__":
    main()
