#!/usr/bin/python3
"""The program's road as a screen reader takes it, over AT-SPI alone.

Run inside a private D-Bus session (dbus-run-session); starts its own Xvfb display and the
program (argv[1]) with Qt's accessibility bridge on, then reads the setup window's names, steps
the wizard, presses Generate and the generation box's OK, fills the login dialog and cancels it,
all through the accessibility interface. Exit 0: passed; 1: failed (the reason printed);
77: the accessibility tools are not there (the reason on the last line).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print(why)
    sys.exit(SKIP)


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    import pyatspi
except (ImportError, ValueError) as e:
    skip("python3-pyatspi is not installed: %s" % e)

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    skip("no D-Bus session: run under dbus-run-session")
xvfb = shutil.which("Xvfb")
if not xvfb:
    skip("Xvfb is not installed")
launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                             "/usr/lib/at-spi2-core/at-spi-bus-launcher") if os.path.exists(p)),
                None)
if not launcher:
    skip("at-spi2-core is not installed")


def wait_for(what, check, seconds=30.0):
    """check() until it gives something true, within the time; fails with what otherwise."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = check()
        except Exception:  # the tree changes under us while windows come and go
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("no " + what)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def states(node):
    return node.getState()


def showing(node):
    return states(node).contains(pyatspi.STATE_SHOWING)


def find(root, name, role=None, only_showing=True):
    for node in walk(root):
        if node.name == name and (role is None or node.getRole() == role):
            if not only_showing or showing(node):
                return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def set_text(node, text):
    editable = node.queryEditableText()
    editable.setTextContents(text)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def window(app, title):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title and showing(w):
            return w
    return None


def main():
    program = sys.argv[1]
    temp = tempfile.mkdtemp(prefix="tolvine-a11y-")
    for d in ("home", "c", "data", "xdg", "run"):
        os.makedirs(os.path.join(temp, d))
    read, write = os.pipe()
    display = subprocess.Popen([xvfb, "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"], pass_fds=(write,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        number = f.readline().strip()
    if not number:
        display.kill()
        skip("Xvfb did not start")
    env = dict(os.environ)
    for proxy in ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy"):
        env.pop(proxy, None)
        env.pop(proxy.upper(), None)
    env.update({
        "DISPLAY": ":" + number.decode(),
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --no-proxy-server",
        "TOLVINE_HOME": os.path.join(temp, "home"),
        "TOLVINE_DRIVE_C": os.path.join(temp, "c"),
        "TOLVINE_DATA_DIR": os.path.join(temp, "data"),
        "XDG_CONFIG_HOME": os.path.join(temp, "xdg"),
        "XDG_RUNTIME_DIR": os.path.join(temp, "run"),
    })
    os.environ["DISPLAY"] = env["DISPLAY"]
    app_process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    try:
        road(app_process)
    finally:
        app_process.terminate()
        try:
            app_process.wait(10)
        except subprocess.TimeoutExpired:
            app_process.kill()
        display.terminate()
        display.wait(10)
        shutil.rmtree(temp, ignore_errors=True)
    print("PASS")


def road(app_process):
    desktop = pyatspi.Registry.getDesktop(0)

    def the_app():
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.get_process_id() == app_process.pid:
                return a
        return None

    app = wait_for("program on the accessibility bus", the_app, 60)
    setup = wait_for("setup window", lambda: window(app, "TolvinePoster IP Linker V2.2"))

    # Names read: every control that takes the focus has one.
    unnamed = []
    for node in walk(setup):
        st = states(node)
        if st.contains(pyatspi.STATE_FOCUSABLE) and st.contains(pyatspi.STATE_SHOWING) \
                and not node.name.strip():
            unnamed.append(node.getRoleName())
    if unnamed:
        fail("controls without a name in the setup window: %s" % unnamed)
    # Out of view, not showing: the lower part of the frame at the start.
    for name in ("Insert HTML code below", "Generate and Send >>", "Exit TolvinePoster"):
        if find(setup, name, only_showing=True) is not None:
            fail("%r is reported as showing below the frame's edge" % name)

    # The wizard, stepped by its button.
    next_step = wait_for("Move on button", lambda: find(setup, "Move on to the Next Step >>",
                                                        pyatspi.ROLE_PUSH_BUTTON))
    press(next_step)
    wait_for("step 1", lambda: window(app, "Pick header graphic to use"))
    press(next_step)
    step2 = wait_for("step 2", lambda: window(app, "Pick what appears here on the page"))
    title = wait_for("title box by its label",
                     lambda: find(step2, "Specify a Title for tolvine.htm:", pyatspi.ROLE_TEXT))
    if text_of(title) != "Welcome to my Dynamic IP Connector":
        fail("the title box reads %r" % text_of(title))
    press(next_step)
    wait_for("step 3", lambda: window(app, "Verify your link settings"))
    press(next_step)
    last = wait_for("step 4", lambda: window(app, "Generate and send when ready."))

    # Generate, and the generation box's OK.
    generate = wait_for("Generate button", lambda: find(last, "Generate and Send >>",
                                                        pyatspi.ROLE_PUSH_BUTTON))
    press(generate)
    # On a machine with a private address the warning about it comes first, once a run.
    first = wait_for("generation box", lambda: window(app, "Tolvine Generation stage") or
                     window(app, "TolvinePoster IP Linker"))
    if first.name == "TolvinePoster IP Linker":
        press(wait_for("OK of the warning", lambda: find(first, "OK", pyatspi.ROLE_PUSH_BUTTON)))
    box = wait_for("generation box", lambda: window(app, "Tolvine Generation stage"))
    press(wait_for("OK of the box", lambda: find(box, "OK", pyatspi.ROLE_PUSH_BUTTON)))

    # The login, filled by the accessibility interface alone, then cancelled.
    login = wait_for("login dialog", lambda: window(app, "TolvinePoster Link page transfer"))
    fields = {"FTP Site:": "ftp.example.invalid", "Remote Dir:": "/htdocs/",
              "Username:": "someone", "Password:": "secret"}
    for label, value in fields.items():
        field = wait_for("%s box" % label, lambda l=label: find(login, l, pyatspi.ROLE_TEXT) or
                         find(login, l, pyatspi.ROLE_PASSWORD_TEXT))
        set_text(field, value)
    for label, value in fields.items():
        if label == "Password:":
            continue
        field = find(login, label, pyatspi.ROLE_TEXT)
        if text_of(field) != value:
            fail("%s reads %r" % (label, text_of(field)))
    press(wait_for("Cancel", lambda: find(login, "Cancel", pyatspi.ROLE_PUSH_BUTTON)))
    wait_for("login dialog closed",
             lambda: window(app, "TolvinePoster Link page transfer") is None, 15)


if __name__ == "__main__":
    main()
