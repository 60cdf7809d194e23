#!/usr/bin/env python3
"""What the keeper and the members wait for, measured from outside the real programs.

Starts the built lovard-manager and lovard-client on a private Xvfb display over a generated
catalogue, and reads from /proc the processor time (utime + stime) and the peak memory of each
process, and from the screen when the grid's first rows are painted. Beside them, in the same
run, it times one memory-mapped pass over the same file (mapped_pass) and the file written and
synced alone, and prints the windows' figures as ratios of those.

    bench/window_outside.py BUILD_DIR [--items N] [--runs R] [--skip-client]

BUILD_DIR must hold manager/lovard-manager, client/lovard-client and bench/mapped_pass (a Release build:
cmake --build BUILD_DIR --target lovard-manager lovard-client mapped_pass).
Needs Xvfb and xdotool.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
IDLE_QUIET = 0.5  # seconds without processor time that count as idle
POLL = 0.004


# ---------------------------------------------------------------- the catalogue


def write_catalogue(path, items, tags, per_item):
    """items items, each with per_item distinct tags of tags, quantities of 1 to 5 digits."""
    with open(path, "wb") as out:
        head = [f"[global]\r\nqnt={items}\r\ntagsqnt={tags}\r\n[tags]\r\n"]
        head += [f"tag{t}=тег {t}\r\n" for t in range(tags)]
        out.write("".join(head).encode("cp1251"))
        steps = [(37 * j) % tags for j in range(per_item)]
        chunk = []
        for n in range(1, items + 1):
            lines = [
                f"[item{n}]\r\nnum={n}\r\nname=Предмет {n}\r\n"
                f"qnt={(n * 7919) % 100000}\r\ntagsqnt={per_item}\r\n"
            ]
            base = n * 7
            lines += [f"tag{j}=тег {(base + s) % tags}\r\n" for j, s in enumerate(steps)]
            chunk.append("".join(lines))
            if len(chunk) == 20000:
                out.write("".join(chunk).encode("cp1251"))
                chunk = []
        out.write("".join(chunk).encode("cp1251"))


# ---------------------------------------------------------------- the process, from /proc


def cpu_seconds(pid):
    """utime + stime of the whole process, threads gone included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def main_thread_ns(pid):
    """Run time of the window's thread, in nanoseconds (finer than the clock ticks of stat)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def all_threads_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def memory_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_idle(pid, since, quiet=IDLE_QUIET, limit=600):
    """Waits until no thread of pid has run for quiet seconds; gives the time of the last run
    seen (monotonic, not earlier than since)."""
    last = all_threads_ns(pid)
    last_change = max(since, time.monotonic())
    while True:
        time.sleep(POLL)
        now = time.monotonic()
        current = all_threads_ns(pid)
        if current != last:
            last, last_change = current, now
        elif now - last_change >= quiet:
            return last_change
        if now - since > limit:
            raise RuntimeError("the program did not go idle")


def wait_window_thread(pid, since, last, quiet=0.3):
    """Waits until the window's thread has not run for quiet seconds: the window answers again.
    last is its run time at since. Gives the seconds from since to its last run."""
    last_change = since
    while True:
        time.sleep(POLL)
        now = time.monotonic()
        current = main_thread_ns(pid)
        if current != last:
            last, last_change = current, now
        elif now - last_change >= quiet:
            return max(0.0, last_change - since)


# ---------------------------------------------------------------- the screen


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class Screen:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that is not mapped yet is an error, not the end of the run.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda d, e: 0)
        self.x11.XSetErrorHandler(ctypes.cast(self._handler, ctypes.c_void_p))
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.name = display
        self.display = None
        self.reopen()

    def reopen(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
        self.display = self.x11.XOpenDisplay(self.name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + self.name)

    def colours(self, window, x, y, w, h):
        """How many pixel values the rectangle holds (0 when it cannot be read)."""
        image = self.x11.XGetImage(self.display, window, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            # Seen to fail for good on a connection older than the window: try a new one.
            self.reopen()
            return 0
        img = image.contents
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        self.x11.XDestroyImage(image)
        step = img.bits_per_pixel // 8
        seen = set()
        for row in range(img.height):
            line = data[row * img.bytes_per_line: row * img.bytes_per_line + img.width * step]
            seen.update(line[i:i + step] for i in range(0, len(line), step))
            if len(seen) > 2:
                break
        return len(seen)


def xdotool(display, *args):
    result = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def find_window(display, pid, title, since, limit=120):
    while time.monotonic() - since < limit:
        # By the process as well: the window of a run just ended may linger for a moment.
        found = xdotool(display, "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                        "^" + title + "$")
        if found:
            window = int(found.split()[0])
            geometry = xdotool(display, "getwindowgeometry", "--shell", str(window))
            if geometry:
                values = dict(line.split("=") for line in geometry.splitlines())
                return window, int(values["WIDTH"]), int(values["HEIGHT"])
        time.sleep(0.01)
    raise RuntimeError(title + " never showed its window")


# ---------------------------------------------------------------- one program run


class Program:
    """One start of a window program in its own directory, measured."""

    def __init__(self, display, screen, exe, title, client_width, grid_at):
        self.display, self.screen = display, screen
        self.exe, self.title = exe, title
        self.client_width, self.grid_at = client_width, grid_at
        self.process = None

    def start(self, directory, expect_rows):
        started = time.monotonic()
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([os.path.join(directory, os.path.basename(self.exe))],
                                        cwd=directory, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        pid = self.process.pid
        self.window, width, _ = find_window(self.display, pid, self.title, started)
        self.scale = width / self.client_width
        # A connection opened before the window existed was seen to read it as an error.
        self.screen.reopen()
        figures = {}
        if expect_rows:
            # Rows 2 to 4 of the grid: blank until the first rows are painted (row 1 is the
            # current row, highlighted even when blank).
            gx, gy = self.grid_at
            box = (int((gx + 4) * self.scale), int((gy + 17) * self.scale),
                   int(200 * self.scale), int(46 * self.scale))
            while self.screen.colours(self.window, *box) < 2:
                time.sleep(POLL)
                if self.process.poll() is not None:
                    raise RuntimeError(self.title + " ended")
                if time.monotonic() - started > 300:
                    raise RuntimeError(self.title + ": no rows painted")
            figures["rows_wall"] = time.monotonic() - started
            figures["rows_cpu"] = cpu_seconds(pid)
        idle_at = wait_idle(pid, started)
        figures["idle_wall"] = idle_at - started
        figures["idle_cpu"] = cpu_seconds(pid)
        figures["hwm_kib"] = memory_kib(pid, "VmHWM")
        return figures

    def act(self, *xdotool_args, quiet=0.3):
        """Does what a user does and measures until the window answers again: seconds the
        window's thread went on running, and processor time of the process meanwhile."""
        pid = self.process.pid
        before = all_threads_ns(pid)
        window_thread = main_thread_ns(pid)
        sent = time.monotonic()
        xdotool(self.display, *xdotool_args)
        freeze = wait_window_thread(pid, sent, window_thread, quiet)
        wait_idle(pid, sent, quiet)
        return {"freeze": freeze, "cpu": (all_threads_ns(pid) - before) / 1e9}

    def click(self, x, y, repeat=1):
        """A click at (x, y) of the window's client area in 96-dpi pixels."""
        return self.act("mousemove", "--window", str(self.window), str(int(x * self.scale)),
                        str(int(y * self.scale)), "click", "--repeat", str(repeat),
                        "--delay", "80", "1")

    def key(self, *keys):
        return self.act("key", "--delay", "30", *keys)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


# ---------------------------------------------------------------- floors


def mapped_pass(helper, path):
    started = time.monotonic()
    child = subprocess.Popen([helper, path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise RuntimeError("mapped_pass failed")
    return {"cpu": usage.ru_utime + usage.ru_stime, "wall": time.monotonic() - started}


def write_and_sync(directory, data):
    path = os.path.join(directory, "write-and-sync.tmp")
    started = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]
    os.fsync(fd)
    os.close(fd)
    elapsed = time.monotonic() - started
    os.unlink(path)
    return elapsed


def median(values):
    return statistics.median(values) if values else float("nan")


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        part = os.read(read, 16)
        if not part:
            raise RuntimeError("Xvfb did not start")
        number += part
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def serve(root):
    """Python's file server on 127.0.0.1, in a process of its own (a thread would wait on this
    one's polling)."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", root, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return server, port


def program_dir(parent, name, exe):
    directory = os.path.join(parent, name)
    os.makedirs(directory, exist_ok=True)
    shutil.copy2(exe, directory)
    return directory


def quantity_of_item1(path):
    with open(path, "rb") as f:
        head = f.read(1 << 16).decode("cp1251", "replace")
    section = head.split("[item1]", 1)[1]
    for line in section.splitlines():
        if line.startswith("qnt="):
            return line[4:]
    return None


def stored_count(path):
    with open(path, "rb") as f:
        head = f.read(256).decode("cp1251", "replace")
    for line in head.splitlines():
        if line.startswith("qnt="):
            return int(line[4:])
    return None


# ---------------------------------------------------------------- the runs


def run_manager(args, work, display, screen, catalogue, size, floors):
    manager = Program(display, screen, os.path.join(args.build, "manager", "lovard-manager"),
                      "Менеджер Ловарда", 433, (24, 96))
    empty_dir = program_dir(work, "manager-empty", manager.exe)
    full_dir = program_dir(work, "manager-full", manager.exe)
    empty, full, acts = [], [], {}
    for run in range(args.runs):
        try:
            empty.append(manager.start(empty_dir, False))
        finally:
            manager.stop()
        shutil.copyfile(catalogue, os.path.join(full_dir, "itembase.ini"))
        shutil.rmtree(os.path.join(full_dir, "itembase.history"), ignore_errors=True)
        floors["pass"].append(mapped_pass(args.pass_helper, catalogue))
        floors["write"].append(write_and_sync(full_dir, open(catalogue, "rb").read()))
        try:
            figures = manager.start(full_dir, True)
            # The filter box: its text field is clicked, then Down (no entry chosen: "Все"),
            # Down (the first tag) and Up (back to "Все").
            manager.click(144 + 60, 10 + 10)
            for name, key in (("filter_first_down", "Down"), ("filter_to_tag", "Down"),
                              ("filter_back_to_all", "Up")):
                acts.setdefault(name, []).append(manager.key(key))
            # A save of one quantity: the first row opened, its quantity typed, "Сохранить".
            manager.click(24 + 60, 96 + 8, repeat=2)
            manager.click(24 + 152 + 20, 95 + 42 + 10)
            manager.key("ctrl+a", "7", "7")
            acts.setdefault("save", []).append(manager.click(24 + 152 + 37, 95 + 131 + 12))
            figures["rss_after_save_kib"] = memory_kib(manager.process.pid, "VmRSS")
            saved = quantity_of_item1(os.path.join(full_dir, "itembase.ini"))
            if saved != "77":
                print(f"warning: the save did not happen (item1 qnt={saved})", file=sys.stderr)
            # A deletion of the first row.
            count = stored_count(os.path.join(full_dir, "itembase.ini"))
            acts.setdefault("delete", []).append(manager.click(24 + 72, 65 + 12))
            if stored_count(os.path.join(full_dir, "itembase.ini")) != count - 1:
                print("warning: the deletion did not happen", file=sys.stderr)
            figures["hwm_end_kib"] = memory_kib(manager.process.pid, "VmHWM")
            full.append(figures)
        finally:
            manager.stop()
    return empty, full, acts


def run_client(args, work, display, screen, catalogue, floors):
    client = Program(display, screen, os.path.join(args.build, "client", "lovard-client"),
                     "Клиент Ловарда", 433, (24, 72))
    served = os.path.join(work, "served")
    os.makedirs(os.path.join(served, "full"), exist_ok=True)
    os.makedirs(os.path.join(served, "empty"), exist_ok=True)
    shutil.copyfile(catalogue, os.path.join(served, "full", "itembase.ini"))
    with open(os.path.join(served, "empty", "itembase.ini"), "wb") as f:
        f.write(b"[global]\r\nqnt=0\r\ntagsqnt=0\r\n")
    server, port = serve(served)
    dirs = {}
    for name in ("empty", "full"):
        directory = program_dir(work, "client-" + name, client.exe)
        with open(os.path.join(directory, "cfg.ini"), "w") as f:
            f.write(f"[save]\r\nurl=http://127.0.0.1:{port}/{name}/itembase.ini\r\n")
        # The first start downloads the copy; the measured ones find it current (304).
        try:
            client.start(directory, False)
        finally:
            client.stop()
        dirs[name] = directory
    empty, full = [], []
    try:
        for run in range(args.runs):
            try:
                empty.append(client.start(dirs["empty"], False))
            finally:
                client.stop()
            floors["pass"].append(mapped_pass(args.pass_helper, catalogue))
            try:
                full.append(client.start(dirs["full"], True))
            finally:
                client.stop()
    finally:
        server.terminate()
        server.wait()
    return empty, full


def report_start(name, empty, full, size, floors):
    pass_cpu = median([f["cpu"] for f in floors["pass"]])
    empty_cpu = median([f["idle_cpu"] for f in empty])
    empty_wall = median([f["idle_wall"] for f in empty])
    empty_hwm = median([f["hwm_kib"] for f in empty])
    rows_cpu = median([f["rows_cpu"] for f in full]) - empty_cpu
    idle_cpu = median([f["idle_cpu"] for f in full]) - empty_cpu
    print(f"{name} start (medians of {len(full)}; empty start {empty_cpu:.3f} s cpu, "
          f"{empty_wall:.3f} s wall):")
    print(f"  first rows painted: {rows_cpu:.3f} s cpu above empty = "
          f"{rows_cpu / pass_cpu:.1f} x pass; wall {median([f['rows_wall'] for f in full]):.3f} s")
    print(f"  idle:               {idle_cpu:.3f} s cpu above empty = "
          f"{idle_cpu / pass_cpu:.1f} x pass; wall {median([f['idle_wall'] for f in full]):.3f} s")
    hwm = (median([f["hwm_kib"] for f in full]) - empty_hwm) * 1024
    print(f"  peak memory above empty after start: {hwm / size:.2f} x file")
    if "hwm_end_kib" in full[0]:
        end = (median([f["hwm_end_kib"] for f in full]) - empty_hwm) * 1024
        after = (median([f["rss_after_save_kib"] for f in full]) - empty_hwm) * 1024
        print(f"  peak memory above empty to the end: {end / size:.2f} x file; "
              f"resident after the save {after / size:.2f} x file")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="build directory holding the programs")
    parser.add_argument("--items", type=int, default=1_000_000)
    parser.add_argument("--tags", type=int, default=200)
    parser.add_argument("--tags-per-item", type=int, default=5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-client", action="store_true")
    parser.add_argument("--catalogue", help="use this catalogue instead of generating one")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.pass_helper = os.path.join(args.build, "bench", "mapped_pass")
    for needed in ("manager/lovard-manager", "client/lovard-client", "bench/mapped_pass"):
        if not os.path.exists(os.path.join(args.build, needed)):
            sys.exit(f"{needed} is not built in {args.build}")

    work = tempfile.mkdtemp(prefix="window-outside-")
    xvfb = None
    try:
        catalogue = os.path.join(work, "catalogue.ini")
        if args.catalogue:
            shutil.copyfile(args.catalogue, catalogue)
        else:
            write_catalogue(catalogue, args.items, args.tags, args.tags_per_item)
        size = os.path.getsize(catalogue)
        print(f"catalogue: {args.catalogue or str(args.items) + ' items'}, "
              f"{size / 1e6:.1f} MB; load average {os.getloadavg()}")
        xvfb, display = start_xvfb()
        screen = Screen(display)
        floors = {"pass": [], "write": []}
        empty, full, acts = run_manager(args, work, display, screen, catalogue, size, floors)
        client = None if args.skip_client else run_client(args, work, display, screen,
                                                          catalogue, floors)
        pass_cpu = median([f["cpu"] for f in floors["pass"]])
        write_wall = median(floors["write"])
        print(f"mapped pass: {pass_cpu:.3f} s cpu, {median([f['wall'] for f in floors['pass']]):.3f}"
              f" s wall; writing and syncing the file: {write_wall:.3f} s")
        report_start("manager", empty, full, size, floors)
        print("manager actions (freeze = the window's thread busy; cpu = the process):")
        for name, runs in acts.items():
            freeze = median([r["freeze"] for r in runs])
            cpu = median([r["cpu"] for r in runs])
            extra = f" = {freeze / write_wall:.2f} x writing and syncing" if name in (
                "save", "delete") else ""
            print(f"  {name:20s} freeze {freeze * 1000:8.1f} ms{extra}; cpu {cpu:.3f} s "
                  f"= {cpu / pass_cpu:.1f} x pass")
        if client:
            report_start("client (copy current, 304)", *client, size, floors)
        print(f"load average at the end {os.getloadavg()}")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
