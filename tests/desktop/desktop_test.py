#!/usr/bin/python3
"""The console on a real desktop: Xvfb, openbox and the accessibility bus.

The offscreen platform has no window manager, no frame and no accessibility bus, so window
geometry, keyboard focus and screen-reader access are tried here against the real program,
driven the way a user (xdotool) and an assistive technology (AT-SPI) drive it.

  desktop_test.py --console PATH --client PATH [--screenshot FILE.png] [CASE...]

Outside a private network namespace the script runs itself again inside one (loopback only)
under its own session bus. Each case is a function decorated with @case; it gets the Desktop
and raises Failure (through check()) when the console misbehaves. Exit code 0: all cases
passed; 1: a case failed; 77: no X server can be started here (the test is skipped).
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

SKIP = 77
INSIDE_MARK = "TOVRIN_DESKTOP_INSIDE"
TITLE = "服务器管理"
CLIENTS = 3
TIMEOUT = 20.0  # s; bound for anything to appear: a slow machine only waits longer


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(probe, what, timeout=TIMEOUT):
    """Polls probe() until it gives something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    delay = 0.02
    while True:
        try:
            value = probe()
        except Failure:
            raise
        except Exception:  # the tree changes while it is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(delay)
        delay = min(delay * 2, 0.25)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


CASES = []


def case(function):
    CASES.append(function)
    return function


# ---------------------------------------------------------------------------------------------
# Accessibility helpers


def find_all(acc, predicate, out=None, depth=0):
    out = [] if out is None else out
    try:
        if predicate(acc):
            out.append(acc)
        if depth < 32:
            for i in range(acc.childCount):
                find_all(acc.getChildAtIndex(i), predicate, out, depth + 1)
    except Exception:
        pass
    return out


def has_state(acc, state):
    return acc.getState().contains(state)


class Console:
    """One run of the console program on the desktop."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.process = subprocess.Popen([desktop.console], env=desktop.env,
                                        stdout=desktop.log, stderr=subprocess.STDOUT)
        try:
            self.window = wait_for(self._find_window, "the console's window")
        except Failure:
            self.process.kill()
            self.process.wait()
            raise

    def _find_window(self):
        check(self.process.poll() is None, "the console ended with code %s before its window "
              "appeared" % self.process.returncode)
        found = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                    "--name", "^" + TITLE + "$")
        ids = found.stdout.split()
        return ids[0] if ids else None

    def size(self, frame):
        """The window's inner size, or with frame its outer size, as the X server has it."""
        info = run("xwininfo", "-id", self.window).stdout
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines()
                      if line.strip().startswith(("Width:", "Height:")))
        width, height = int(fields["Width"]), int(fields["Height"])
        if not frame:
            return width, height
        # Set by the window manager: left, right, top, bottom.
        extents = run("xprop", "-id", self.window, "_NET_FRAME_EXTENTS").stdout
        check("=" in extents, "the window has no frame extents: " + extents.strip())
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
        return width + left + right, height + top + bottom

    def frame(self):
        """The window's outer rectangle on the screen: left, top, right, bottom."""
        info = run("xwininfo", "-frame", "-id", self.window).stdout
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        left = int(fields["Absolute upper-left X"])
        top = int(fields["Absolute upper-left Y"])
        return left, top, left + int(fields["Width"]), top + int(fields["Height"])

    def app(self):
        import pyatspi
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                pass
        return None

    def table_acc(self):
        app = wait_for(self.app, "the console on the accessibility bus")
        return wait_for(lambda: find_all(app, lambda a: a.getRoleName() == "table"),
                        "the client table")[0]

    def wait_rows(self, count):
        table = self.table_acc()
        wait_for(lambda: table.queryTable().nRows == count, "%d rows in the table" % count)
        return table

    def cell(self, row, column):
        return self.table_acc().queryTable().getAccessibleAt(row, column)

    def checked(self, row):
        import pyatspi
        return has_state(self.cell(row, 0), pyatspi.STATE_CHECKED)

    def wait_checked(self, row, expected, what):
        # States read right after an action may lag.
        try:
            wait_for(lambda: self.checked(row) == expected, what, timeout=5)
        except Failure:
            raise Failure("%s (row %d is %s)" % (what, row,
                                                 "checked" if self.checked(row) else "unchecked"))

    def focused(self):
        import pyatspi
        found = find_all(self.app(), lambda a: has_state(a, pyatspi.STATE_FOCUSED))
        return found[-1] if found else None

    def click_cell(self, row, column):
        import pyatspi
        extents = self.cell(row, column).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def find(self, predicate, what):
        app = wait_for(self.app, "the console on the accessibility bus")
        return wait_for(lambda: find_all(app, predicate), what)[0]

    def control(self, role, name):
        return self.find(lambda a: a.getRoleName() == role and a.name == name,
                         "the %s %r" % (role, name))

    def click(self, acc):
        import pyatspi
        extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def log_text(self):
        text = self.control("text", "日志").queryText()
        return text.getText(0, text.characterCount)

    def key(self, *keys):
        run("xdotool", "key", "--window", self.window, *keys)

    def close(self):
        """Closes the window as its close box does and expects a clean end."""
        run("wmctrl", "-i", "-c", self.window)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the console did not end after its window was closed")
        check(code == 0, "the console ended with code %d" % code)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------------------------------------
# The desktop: X server, window manager, accessibility bus, sandbox and fake clients


class Desktop:
    def __init__(self, console, client, workdir):
        self.console = console
        self.workdir = workdir
        self.children = []
        self.log = open(os.path.join(workdir, "desktop.log"), "w")
        env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "TEMP", "TMPDIR", "XDG_RUNTIME_DIR"):
            path = os.path.join(workdir, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        env.pop("APPDATA", None)
        env.update(QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", NO_AT_BRIDGE="0")
        self.env = env
        self._start_x()
        os.environ["DISPLAY"] = env["DISPLAY"]
        self._spawn(["openbox", "--sm-disable"])
        wait_for(lambda: run("wmctrl", "-m").returncode == 0, "the window manager")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.client = client
        self.clients = self._spawn([client, "--count", str(CLIENTS)])
        # The console scans the share directory at start and then only once a minute.
        presence = os.path.join(env["TEMP"], "**", "*.clt")
        wait_for(lambda: len(glob.glob(presence, recursive=True)) >= CLIENTS,
                 "the clients' presence files")

    def _spawn(self, command):
        process = subprocess.Popen(command, env=self.env, stdout=self.log,
                                   stderr=subprocess.STDOUT)
        self.children.append(process)
        return process

    def _start_x(self):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is not installed")
        # Xvfb picks a free display itself; with both -nolisten flags it listens only on its
        # abstract socket, which belongs to this network namespace.
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp", "-nolisten", "unix"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_end)
        self.children.append(server)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise Skip("Xvfb could not start (code %s)" % server.wait())
        self.env["DISPLAY"] = ":" + number
        wait_for(lambda: run("xdpyinfo", "-display", self.env["DISPLAY"]).returncode == 0,
                 "the X server")

    def layout_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "quelb", "Halvex.conf")

    def screenshot(self, path):
        result = run("import", "-window", "root", path)
        check(result.returncode == 0, "import: " + result.stderr.strip())

    def stop(self):
        for process in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()


# ---------------------------------------------------------------------------------------------
# Cases


@case
def three_starts_keep_the_size(desktop):
    sizes = []
    for _ in range(3):
        console = Console(desktop)
        try:
            console.wait_rows(CLIENTS)
            sizes.append((console.size(frame=False), console.size(frame=True)))
        except BaseException:
            console.kill()
            raise
        console.close()
    print("  inner, outer size of each start:", sizes)
    check(sizes[0][0] == (679, 395), "the first start is not at the designed size: %s"
          % (sizes[0],))
    check(sizes[1] == sizes[0] and sizes[2] == sizes[0], "the size changed between starts")


@case
def tab_leaves_the_table(desktop):
    import pyatspi
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        console.click_cell(0, 2)
        table = console.table_acc()

        def in_table():
            focused = console.focused()
            return focused is not None and (focused == table or focused.parent == table)
        wait_for(in_table, "the focus in the table")
        console.key("Tab")
        focused = wait_for(lambda: not in_table() and console.focused(), "the focus to leave")
        check(focused.getRole() == pyatspi.ROLE_PUSH_BUTTON and focused.name == "选择全部",
              "Tab went to %s %r, not the next control" % (focused.getRoleName(), focused.name))
        console.key("shift+Tab")
        wait_for(in_table, "Shift+Tab to come back into the table")
    finally:
        console.kill()


@case
def space_toggles_the_mark_from_any_column(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        check(not console.checked(1), "row 1 starts checked")
        console.click_cell(1, 3)
        console.key("space")
        console.wait_checked(1, True, "Space on column 3 to check row 1")
        console.key("Down", "space")
        console.wait_checked(2, True, "Down and Space to check row 2")
        check(console.checked(1), "Space on row 2 changed row 1")
    finally:
        console.kill()


@case
def accessible_toggle_changes_the_mark(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        for row in range(CLIENTS):
            cell = console.cell(row, 0)
            actions = cell.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
            check("Toggle" in names, "cell (%d, 0) offers %s, no Toggle" % (row, names))
            was = console.checked(row)
            actions.doAction(names.index("Toggle"))
            console.wait_checked(row, not was, "Toggle to change the mark of row %d" % row)
            # The mark in words, where the bridge drops the checkable state.
            said = "已选" if not was else "未选"
            wait_for(lambda: said in (console.cell(row, 0).description or ""),
                     "row %d's description to say %s" % (row, said))
        actions = console.cell(0, 0).queryAction()
        actions.doAction([actions.getName(i) for i in range(actions.nActions)].index("Toggle"))
        console.wait_checked(0, False, "a second Toggle to clear the mark of row 0")
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path)
    finally:
        console.kill()


@case
def the_row_menu_restarts_that_client_alone(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        before = len(commands_received(desktop, "Restart"))
        # The row menu from the keyboard, on the current row.
        console.click_cell(2, 2)
        # The keys go through the server's keyboard to the active window, as typed ones do.
        run("xdotool", "windowactivate", "--sync", console.window)
        run("xdotool", "key", "Menu")
        # The popup is not on the accessibility bus with this toolkit's bridge; it is given time
        # to open and then driven by keys.
        time.sleep(0.5)
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-row-menu.png"))
        # Its first item, 重启此客户端, chosen as a keyboard user does.
        run("xdotool", "key", "Down", "Return")
        received = wait_for(lambda: commands_received(desktop, "Restart")[before:],
                            "the Restart at the client")
        time.sleep(1)
        received = commands_received(desktop, "Restart")[before:]
        check(len(received) == 1, "the Restart reached %d clients: %s" % (len(received), received))
    finally:
        console.kill()


@case
def hangup_closes_the_window_and_saves_the_layout(desktop):
    if os.path.exists(desktop.layout_file()):
        os.remove(desktop.layout_file())
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        width, height = console.size(frame=True)
        console.process.send_signal(signal.SIGHUP)
        code = console.process.wait(timeout=TIMEOUT)
    finally:
        console.kill()
    check(code == 0, "SIGHUP ended the console with code %d" % code)
    with open(desktop.layout_file(), encoding="utf-8") as layout:
        text = layout.read()
    check("WIDTH=%d" % width in text and "HEIGHT=%d" % height in text,
          "the layout holds no %dx%d:\n%s" % (width, height, text))


def shut_downs_received(desktop):
    desktop.log.flush()
    with open(desktop.log.name, encoding="utf-8", errors="replace") as log:
        return log.read().count("command [Shut_Down]")


@case
def shut_down_asks_and_cancel_sends_nothing(desktop):
    import pyatspi
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        for row in (0, 2):
            actions = console.cell(row, 0).queryAction()
            actions.doAction([actions.getName(i) for i in range(actions.nActions)].index("Toggle"))
            console.wait_checked(row, True, "Toggle to check row %d" % row)
        # The command box is the one that takes typed text, unlike the state filter's choice.
        combo = console.find(lambda a: a.getRoleName() == "combo box" and
                             find_all(a, lambda b: b.getRoleName() == "text"), "the command box")
        editable = find_all(combo, lambda a: a.getRoleName() == "text")
        (editable[0] if editable else combo).queryEditableText().setTextContents("关掉")
        before = shut_downs_received(desktop)
        console.click(console.control("push button", "执行指令"))
        dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                      "^确认关掉$").stdout.split(), "the confirmation")[0]
        question = console.find(lambda a: "个客户端" in (a.name or ""), "the question's text")
        check("2 个客户端" in question.name, "the question is %r" % question.name)
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-confirm.png"))
        # Cancel is the default button: Return cancels.
        run("xdotool", "key", "--window", dialog, "Return")
        wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                 "^确认关掉$").stdout.strip(), "the confirmation to close")
        time.sleep(2)  # a datagram on its way would be there by now
        check(shut_downs_received(desktop) == before, "a Shut_Down was sent after Cancel")
        console.wait_rows(CLIENTS)
        presence = glob.glob(os.path.join(desktop.env["TEMP"], "**", "*.clt"), recursive=True)
        check(len(presence) >= CLIENTS, "clients ended: %d presence files" % len(presence))
        check(has_state(console.control("push button", "执行指令"), pyatspi.STATE_ENABLED),
              "the window does not answer after the confirmation")
    finally:
        console.kill()


@case
def long_parameter_stops_at_the_limit(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        field = console.find(lambda a: a.getRoleName() == "text" and a.name.startswith("指令的参数"),
                             "the parameter field")
        text = field.queryText()
        field.queryEditableText().setTextContents("x" * 5000)
        length = wait_for(lambda: text.characterCount, "the parameter's text")
        check(3800 < length < 5000, "5,000 characters set, %d kept" % length)
        check(str(length) in (field.description or ""),
              "the field does not tell its limit: %r" % field.description)
        # The cut is told, and so is every key the full field refuses.
        console.find(lambda a: "参数已达上限" in (a.name or ""), "the status line to tell the cut")
        console.click(field)
        console.key("End")
        run("xdotool", "type", "--delay", "5", "abc")
        time.sleep(0.5)
        check(text.characterCount == length, "typed beyond the limit of %d: %d characters"
              % (length, text.characterCount))
        check(text.getText(length - 3, length) == "xxx", "typing changed the text at the limit")
        console.find(lambda a: "输入未被接受 (3 次)" in (a.name or ""),
                     "the status line to tell each refused key")
    finally:
        console.kill()


@case
def log_pane_opens_in_one_click_and_shows_the_clients(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        width, height = console.size(frame=False)
        toggle = console.find(lambda a: a.name == "日志" and a.getRoleName() != "text",
                              "the log's toggle")
        console.click(toggle)
        wait_for(lambda: console.size(frame=False)[1] > height, "the window to grow")
        found = wait_for(lambda: console.log_text().count("Client found:") >= CLIENTS and
                         console.log_text(), "the clients found in the log")
        print("  log:", found.strip().splitlines()[-1])
        check(console.size(frame=False)[0] == width, "the window's width changed")
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-log.png"))
        console.click(toggle)
        wait_for(lambda: console.size(frame=False)[1] == height, "the window to shrink back")
    finally:
        console.kill()


# ---------------------------------------------------------------------------------------------
# Driver




def names_shown(console):
    table = console.table_acc().queryTable()
    return [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]


def click_header(console, column):
    import pyatspi
    header = console.table_acc().queryTable().getColumnHeader(column)
    extents = header.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    run("xdotool", "mousemove", str(extents.x + extents.width // 2),
        str(extents.y + extents.height // 2), "click", "1")


def commands_received(desktop, word):
    desktop.log.flush()
    with open(desktop.log.name, encoding="utf-8", errors="replace") as log:
        return [line for line in log if "command [%s]" % word in line]


@case
def header_clicks_sort_and_the_third_goes_back(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        roster = names_shown(console)
        expected = [sorted(roster), sorted(roster, reverse=True), roster]
        for what, names in zip(("up", "down", "back to the roster's order"), expected):
            time.sleep(0.6)  # apart, so that two clicks are not one double click
            click_header(console, 0)
            wait_for(lambda: names_shown(console) == names,
                     "the header click to sort %s (%s shown)" % (what, names_shown(console)))
        if desktop.screenshot_path:
            time.sleep(0.6)
            click_header(console, 0)
            wait_for(lambda: names_shown(console) == expected[0], "the sort up again")
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-sorted.png"))
    finally:
        console.kill()


@case
def filter_by_text_and_state(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        roster = names_shown(console)
        # Ctrl+F from the table reaches the filter; what is typed narrows the table.
        console.click_cell(0, 2)
        console.key("ctrl+f")
        wanted = roster[1]
        run("xdotool", "type", "--delay", "20", wanted)
        wait_for(lambda: names_shown(console) == [wanted], "the filter to show %r alone" % wanted)
        status = console.find(lambda a: "显示 1 / %d" % CLIENTS in (a.name or ""),
                              "the status line's count of shown rows")
        check(status is not None, "no status count")
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-filter.png"))
        console.key("Escape")
        wait_for(lambda: names_shown(console) == roster, "Esc to show every row again")
        # The state choice: every client answers, none is shown as not responding.
        choice = console.find(lambda a: a.getRoleName() == "combo box" and
                              not find_all(a, lambda b: b.getRoleName() == "text") and
                              a.description != "行动", "the state choice")
        import pyatspi
        # A click opens the list and focuses the choice; with the list closed again, Down takes
        # the next choice, as a keyboard user changes it.
        console.click(choice)
        time.sleep(0.5)
        run("xdotool", "key", "Escape")
        wait_for(lambda: has_state(choice, pyatspi.STATE_FOCUSED), "the focus on the state choice")
        run("xdotool", "key", "Down")
        wait_for(lambda: names_shown(console) == [], "the not-responding choice to hide all")
    finally:
        console.kill()


@case
def details_of_one_client(desktop):
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        names = names_shown(console)
        # A double-click opens them (Enter does too; the window's own tests press it).
        import pyatspi
        extents = console.cell(1, 2).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        run("xdotool", "mousemove", str(extents.x + extents.width // 2),
            str(extents.y + extents.height // 2), "click", "--repeat", "2", "--delay", "80", "1")
        # Clients of equal power may change places at an answer: the row clicked is one of them.
        details = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                       "^详情 - (%s)$" % "|".join(names)).stdout.split(),
                           "the details of the client clicked")[0]
        app = console.app()
        dialog = wait_for(lambda: find_all(app, lambda a: a.name == "详情" and
                                           a.getRoleName() in ("dialog", "frame", "window")),
                          "the details on the accessibility bus")
        check(dialog, "no details")
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-details.png"))
        run("xdotool", "key", "--window", details, "Escape")
        wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                 "^详情 - ").stdout.split(), "Esc to close the details")
    finally:
        console.kill()


def toggle(acc):
    actions = acc.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    actions.doAction(names.index("Toggle") if "Toggle" in names else 0)


def find_row(console, name):
    """The row of the client of that name, once it is listed."""
    def probe():
        shown = names_shown(console)
        return shown.index(name) + 1 if name in shown else None
    return wait_for(probe, "the client %s in the table" % name) - 1


def release_keys():
    """Releases the keys earlier cases pressed: one left down on the X server (a window that
    closed on its press never saw the release) would answer the next dialog or menu at once."""
    run("xdotool", "keyup", "Return", "Escape", "Menu", "Down")


def set_layout_value(desktop, name, value):
    """Writes one value of the window's layout group, as an administrator would."""
    path = desktop.layout_file()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
    group = "[Settings]"
    key = "TovrinForm\\%s=" % name
    lines = [line for line in lines if not line.startswith(key)]
    if group not in lines:
        lines.append(group)
    lines.insert(lines.index(group) + 1, "%s%s" % (key, value))
    with open(path, "w", encoding="utf-8") as layout:
        layout.write("\n".join(lines) + "\n")


@case
def when_idle_the_restart_waits_until_the_client_is_idle(desktop):
    # Busy for two jobs of 8 s, then idle: the console's tick (10 s) finds it idle at the second
    # or third tick after the command.
    started = time.monotonic()
    busy = desktop._spawn([desktop.client, "--name-suffix", "busy", "--port", "22500",
                           "--jobs", "2", "--job-seconds", "8"])
    presence = os.path.join(desktop.env["TEMP"], "**", "*.clt")
    wait_for(lambda: len(glob.glob(presence, recursive=True)) >= CLIENTS + 1,
             "the busy client's presence file")
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS + 1)
        name = [n for n in names_shown(console) if n.endswith("busy")][0]
        row = find_row(console, name)
        toggle(console.cell(row, 0))
        console.wait_checked(row, True, "Toggle to check the busy client")
        toggle(console.control("check box", "空闲时"))
        before = len(commands_received(desktop, "Restart"))
        console.click(console.control("push button", "执行指令"))
        # The pending column is shown with the command and names it on the client's row.
        wait_for(lambda: find_all(console.table_acc(), lambda a: a.name == "待重启"),
                 "待重启 on the busy client's row")
        check(not commands_received(desktop, "Restart")[before:],
              "the Restart went out while the client was busy")
        received = wait_for(lambda: commands_received(desktop, "Restart")[before:],
                            "the Restart once the client is idle", timeout=60)
        elapsed = time.monotonic() - started
        check(elapsed >= 16, "the Restart came %.1f s after the client started, before its two "
              "8 s jobs were done" % elapsed)
        check(len(received) == 1 and "busy" in received[0],
              "the Restart reached other clients: %s" % received)
        wait_for(lambda: not find_all(console.table_acc(), lambda a: a.name == "待重启"),
                 "the pending mark to go once sent")
    finally:
        console.kill()
        busy.terminate()
        busy.wait()
        wait_for(lambda: len(glob.glob(presence, recursive=True)) == CLIENTS,
                 "the busy client's presence file to go")


@case
def a_restart_to_more_than_confirm_restart_above_lists_every_target(desktop):
    set_layout_value(desktop, "ConfirmRestartAbove", 2)
    release_keys()
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        for row in range(CLIENTS):
            toggle(console.cell(row, 0))
            console.wait_checked(row, True, "Toggle to check row %d" % row)
        before = len(commands_received(desktop, "Restart"))
        console.click(console.control("push button", "执行指令"))
        wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                             "^确认重启$").stdout.split(), "the confirmation")
        targets = console.find(lambda a: a.getRoleName() == "list" and
                               (a.name or "").startswith("目标"), "the list of targets")
        check(targets.name == "目标 (%d 个)" % CLIENTS, "the list is named %r" % targets.name)
        listed = [targets.getChildAtIndex(i).name for i in range(targets.childCount)]
        names = names_shown(console)
        check(len(listed) == CLIENTS and all(any(line.startswith(n + " ") for line in listed)
                                             for n in names),
              "the list shows %s for %s" % (listed, names))
        question = console.find(lambda a: "个客户端" in (a.name or ""), "the question's text")
        check("%d 个客户端" % CLIENTS in question.name, "the question is %r" % question.name)
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-confirm-restart.png"))
        cancel = console.control("push button", "取消")
        check(cancel.queryAction().getName(0) == "Press", "取消 cannot be pressed")
        cancel.queryAction().doAction(0)
        wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                 "^确认重启$").stdout.strip(), "the confirmation to close")
        time.sleep(2)
        check(len(commands_received(desktop, "Restart")) == before, "a Restart went after Cancel")
    finally:
        console.kill()
        set_layout_value(desktop, "ConfirmRestartAbove", 20)


@case
def the_row_menu_silences_a_client_for_two_hours(desktop):
    import json
    release_keys()
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        state = os.path.join(desktop.env["HOME"], ".local", "state", "tovrin")
        silences = os.path.join(state, "silences.json")
        import pyatspi
        name = names_shown(console)[1]
        # A right click on the row opens its menu, as the mouse user does.
        run("xdotool", "windowactivate", "--sync", console.window)
        extents = console.cell(1, 2).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        run("xdotool", "mousemove", str(extents.x + extents.width // 2),
            str(extents.y + extents.height // 2), "click", "3")
        time.sleep(1)
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-silence-menu.png"))
        # 重启此客户端, 关掉此客户端…, then 静默 2 小时 (nothing waits, so no cancel item).
        run("xdotool", "key", "Down", "Down", "Down", "Return")
        wait_for(lambda: os.path.exists(silences), "the silence's file")
        kept = json.load(open(silences, encoding="utf-8"))
        check(len(kept) == 1 and kept[0]["where"] == 'name=="%s"' % name,
              "the silences are %s" % kept)
        until = time.mktime(time.strptime(kept[0]["until"][:19], "%Y-%m-%dT%H:%M:%S"))
        remaining = until - time.mktime(time.gmtime())
        check(abs(remaining - 7200) < 120, "the silence ends in %.0f s" % remaining)
        record = open(os.path.join(state, "audit.jsonl"), encoding="utf-8").read()
        check('"kind":"silence"' in record, "the silence is not in the record: %s" % record)
        wait_for(lambda: "已静默 2 小时" in status_line(console), "the status line to say so")
    finally:
        console.kill()
        state = os.path.join(desktop.env["HOME"], ".local", "state", "tovrin", "silences.json")
        if os.path.exists(state):
            os.remove(state)


def status_line(console):
    return console.find(lambda a: a.getRoleName() == "label" and "客户端 " in (a.name or "")
                        and "应答" in (a.name or ""), "the status line").name


@case
def the_log_pane_stays_on_a_small_screen(desktop):
    # A window stored tall: with the pane open it would reach below the 800 lines of the screen.
    console = Console(desktop)
    console.wait_rows(CLIENTS)
    console.close()
    with open(desktop.layout_file(), encoding="utf-8") as layout:
        text = layout.read()
    import re
    with open(desktop.layout_file(), "w", encoding="utf-8") as layout:
        layout.write(re.sub(r"HEIGHT=\d+", "HEIGHT=700", text))
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        console.click(console.find(lambda a: a.name == "日志" and a.getRoleName() != "text",
                                   "the log toggle"))
        wait_for(lambda: console.control("text", "日志"), "the log pane")
        time.sleep(0.5)
        left, top, right, bottom = console.frame()
        print("  frame with the log pane:", (left, top, right, bottom))
        if desktop.screenshot_path:
            desktop.screenshot(desktop.screenshot_path.replace(".png", "-small-screen.png"))
        check(top >= 0 and bottom <= 800, "the window runs off the screen: %d to %d"
              % (top, bottom))
    finally:
        console.kill()


@case
def the_last_answer_time_stays_when_every_client_dies(desktop):
    import re
    console = Console(desktop)
    try:
        console.wait_rows(CLIENTS)
        answered = wait_for(lambda: re.search(r"应答 (\d\d:\d\d:\d\d)", status_line(console)),
                            "a time of the last answer").group(1)
        desktop.clients.kill()
        desktop.clients.wait()
        # At the next tick (10 s) the clients stop responding; only refusals come in.
        wait_for(lambda: "无响应 %d" % CLIENTS in status_line(console),
                 "every client to be not responding", timeout=30)
        shown = re.search(r"应答 (\S+)", status_line(console)).group(1)
        check(shown == answered, "the last answer moved from %s to %s with no answer"
              % (answered, shown))
    finally:
        console.kill()
        # The later cases have their clients again.
        desktop.clients = desktop._spawn([desktop.client, "--count", str(CLIENTS)])

def run_inside(args):
    workdir = tempfile.mkdtemp(prefix="tovrin-desktop-")
    desktop = None
    failed = []
    try:
        desktop = Desktop(args.console, args.client, workdir)
        desktop.screenshot_path = args.screenshot
        selected = [c for c in CASES if not args.cases or c.__name__ in args.cases]
        check(selected, "no case named %s" % args.cases)
        for function in selected:
            started = time.monotonic()
            try:
                function(desktop)
                print("PASS %s (%.1f s)" % (function.__name__, time.monotonic() - started))
            except Failure as failure:
                failed.append(function.__name__)
                print("FAIL %s: %s" % (function.__name__, failure))
            except Exception:
                failed.append(function.__name__)
                print("FAIL %s:\n%s" % (function.__name__, traceback.format_exc()))
            sys.stdout.flush()
    except Skip as skip:
        print("SKIP:", skip)
        return SKIP
    except Failure as failure:
        print("FAIL setting up the desktop:", failure)
        return 1
    finally:
        if desktop is not None:
            desktop.stop()
        if failed or os.environ.get("TOVRIN_DESKTOP_KEEP"):
            print("kept", workdir, "(desktop.log holds the programs' output)")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


def run_outside(argv):
    """Runs this script again in a private network namespace with loopback and a session bus."""
    for tool in ("unshare", "dbus-run-session", "Xvfb"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return SKIP
    inner = "ip link set lo up && exec dbus-run-session -- \"$@\""
    command = [sys.executable, os.path.abspath(__file__)] + argv
    env = dict(os.environ, **{INSIDE_MARK: "1"})
    for prefix in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        if run(*prefix, "true").returncode == 0:
            return subprocess.run(prefix + ["sh", "-c", inner, "sh"] + command,
                                  env=env, check=False).returncode
    print("SKIP: no private network namespace can be made here")
    return SKIP


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--console", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--screenshot", help="a PNG of the screen after the Toggle case")
    parser.add_argument("cases", nargs="*", help="the cases to run (default: all)")
    args = parser.parse_args()
    if os.environ.get(INSIDE_MARK) != "1":
        return run_outside(sys.argv[1:])
    return run_inside(args)


if __name__ == "__main__":
    sys.exit(main())
