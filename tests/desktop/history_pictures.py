#!/usr/bin/python3
"""The README's pictures of the history: the real console and ten real clients under Xvfb for ten
minutes (TOVRIN_PICTURES_SECONDS), some of them stopped, killed and started again on the way,
then the overview at one hour with the pointer over the stop, and one client's details.

Not a test: it only takes the pictures, with the desktop of desktop_test.py.

  /usr/bin/python3 tests/desktop/history_pictures.py --console build/release/app/Tovrin \\
      --client build/release/tools/tovrin-client --out docs
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_test as dt  # noqa: E402

INSIDE_MARK = "TOVRIN_PICTURES_INSIDE"


def take(args):
    import pyatspi
    span = float(os.environ.get("TOVRIN_PICTURES_SECONDS", "600"))
    workdir = tempfile.mkdtemp(prefix="tovrin-pictures-")
    desktop = dt.Desktop(args.console, args.client, workdir)
    try:
        slow = desktop._spawn([args.client, "--count", "3", "--port", "21100", "--name-suffix",
                               "b", "--answer-delay", "40", "--job-seconds", "40"])
        slower = desktop._spawn([args.client, "--count", "4", "--port", "21200", "--name-suffix",
                                 "c", "--answer-delay", "120", "--job-seconds", "20"])
        time.sleep(2)
        console = dt.Console(desktop)
        console.wait_rows(10)
        started = time.monotonic()

        def at(share):
            left = started + span * share - time.monotonic()
            if left > 0:
                time.sleep(left)
        # Four clients stop answering for a while; three leave (dropped) and come back.
        at(0.2)
        slower.send_signal(signal.SIGSTOP)
        at(0.33)
        slower.send_signal(signal.SIGCONT)
        at(0.47)
        slow.kill()
        slow.wait()
        at(0.67)
        desktop._spawn([args.client, "--count", "3", "--port", "21100", "--name-suffix", "b",
                        "--answer-delay", "40", "--job-seconds", "40"])
        at(1.0)

        console.click(console.control("push button", "概况"))
        overview = dt.wait_for(lambda: dt.run("xdotool", "search", "--onlyvisible", "--name",
                                              "^概况$").stdout.split(), "the overview")[0]
        console.click(console.find(lambda a: a.name == "显示过去 1 小时", "the zoom"))
        time.sleep(2)
        chart = console.find(lambda a: a.name == "集群历史", "the chart")
        extents = chart.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pointer = console.find(lambda a: a.name == "指针处", "the pointer's line")
        # The pointer walks back from the right edge until it is over the stopped clients.
        for dx in range(8, extents.width, 3):
            dt.run("xdotool", "mousemove", str(extents.x + extents.width - dx),
                   str(extents.y + extents.height // 3))
            time.sleep(0.05)
            if "无响应 4" in (pointer.description or ""):
                break
        time.sleep(2)
        print("overview:", chart.description)
        desktop.screenshot(os.path.join(args.out, "history-overview.png"), overview)
        dt.run("wmctrl", "-i", "-c", overview)

        cell = console.cell(0, 2).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        dt.run("xdotool", "mousemove", str(cell.x + cell.width // 2),
               str(cell.y + cell.height // 2), "click", "--repeat", "2", "--delay", "80", "1")
        lines = console.find(lambda a: a.name == "历史", "the sparklines")
        dt.wait_for(lambda: lines.description.startswith("过去 24 小时: 平均 "), "their ticks")
        details = dt.wait_for(lambda: dt.run("xdotool", "search", "--onlyvisible", "--name",
                                             "^详情 - ").stdout.split(), "the details")[0]
        print("details:", lines.description)
        desktop.screenshot(os.path.join(args.out, "history-details.png"), details)
        console.kill()
    finally:
        desktop.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--console", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--out", required=True, help="the folder of the pictures")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    if os.environ.get(INSIDE_MARK) == "1":
        return take(args)
    inner = "ip link set lo up && exec dbus-run-session -- \"$@\""
    command = [sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    return subprocess.run(["unshare", "-n", "sh", "-c", inner, "sh"] + command,
                          env=dict(os.environ, **{INSIDE_MARK: "1"}), check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
