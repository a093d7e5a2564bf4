#!/usr/bin/python3
"""The web page of tovrin-serve in a real browser: headless Chromium driven by Selenium.

  page_test.py --serve PATH --client PATH --ctl PATH [--screenshots DIR]

Runs itself in a private network namespace. The page must list the clients, sort, filter,
open a client's details from the keyboard, follow Accept-Language between Chinese and English,
and update live when a client joins and when one is dropped. A command through the API (a
token of scope command, signed with the CommandKeyFile) restarts a client that trusts only
that key. Exit 77 where Chromium, its driver
or Selenium is missing or no namespace can be made.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_common import SKIP, Cluster, check, main, wait_for  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def browser(folder, language):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,720", f"--lang={language}",
                 f"--user-data-dir={tempfile.mkdtemp(prefix='profile-', dir=folder)}"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def rows(driver):
    """The rows as the page shows them now: name, class, in order. Read in one script, since
    the page redraws its rows as events come."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#rows tr')]"
        ".map(r => ({name: r.cells[0].textContent, state: r.className}))")


def names(driver):
    return [row["name"] for row in rows(driver)]


def page_lists_sorts_filters_and_follows(arguments, folder, processes):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    share = cluster.share_dir("share")
    started = {}
    for index, (speed, suffix) in enumerate(((1000, "slow"), (3000, "fast"), (2000, "mid"))):
        started[suffix] = processes.start(
            f"client-{suffix}",
            [arguments.client, "--share-dir", share, "--port", str(21000 + index * 10),
             "--cpu-mhz", str(speed), "--cores", "4", "--name-suffix", suffix],
            env=cluster.environment(f"client-{suffix}"))
    # Found by the first scan but answering late: it joins while the page is open.
    processes.start("client-late", [arguments.client, "--share-dir", share, "--port", "21100",
                                    "--cpu-mhz", "500", "--cores", "2", "--name-suffix", "late",
                                    "--answer-delay", "9000"],
                    env=cluster.environment("client-late"))
    cluster.await_presence(share, 4)
    _, url = cluster.serve_instance("serve", share, 20800)

    driver = browser(folder, "zh-CN")
    try:
        driver.get(url)
        wait_for(lambda: len(rows(driver)) == 3, "three clients listed")
        headings = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "#head th")]
        check(headings[:6] == ["客户端名称", "CPU 速度", "OS 版本", "激活的工作", "工作完成", "位置"],
              f"Chinese headings: {headings}")
        check(driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "zh-CN", "lang zh-CN")
        # Computing power first, as the console orders them.
        order = names(driver)
        check([suffix in name for name, suffix in zip(order, ("fast", "mid", "slow"))] == [True] * 3,
              f"sorted by power: {order}")
        counts = driver.find_element(By.ID, "counts").text
        check("3" in counts and "12" in counts, f"counts: {counts}")
        check(driver.find_element(By.ID, "counts").get_attribute("role") == "status", "counts announced")
        if arguments.screenshots:
            driver.save_screenshot(os.path.join(arguments.screenshots, "serve-page.png"))

        # Sort by name, ascending, then descending; aria-sort tells a screen reader.
        name_heading = driver.find_element(By.CSS_SELECTOR, "#head th[data-column='name'] button")
        name_heading.click()
        check(names(driver) == sorted(names(driver)), f"by name: {names(driver)}")
        check(driver.find_element(By.CSS_SELECTOR, "#head th[data-column='name']")
              .get_attribute("aria-sort") == "ascending", "aria-sort ascending")
        name_heading.click()
        check(names(driver) == sorted(names(driver), reverse=True), f"by name desc: {names(driver)}")

        # Filter.
        search = driver.find_element(By.ID, "filter")
        search.send_keys("mid")
        wait_for(lambda: len(rows(driver)) == 1, "one row filtered")
        check("mid" in names(driver)[0], f"filtered: {names(driver)}")
        search.clear()
        search.send_keys(" ")
        search.send_keys(Keys.BACKSPACE)
        wait_for(lambda: len(rows(driver)) == 3, "filter cleared")

        # Details from the keyboard: Tab to the first row, Enter opens, Escape closes.
        first_name = names(driver)[0]
        # Tab from the filter passes the sort buttons and reaches the first row.
        focused = search
        for _ in range(len(headings) + 2):
            focused.send_keys(Keys.TAB)
            focused = driver.switch_to.active_element
            if focused.tag_name == "tr":
                break
        check(focused.tag_name == "tr", f"Tab reaches the rows: {focused.tag_name}")
        focused.send_keys(Keys.ENTER)
        details = driver.find_element(By.ID, "details")
        wait_for(lambda: details.is_displayed(), "details shown")
        check(first_name in details.text, f"details of {first_name}: {details.text}")
        check("127.0.0.1:210" in details.text, f"the address in the details: {details.text}")
        if arguments.screenshots:
            driver.save_screenshot(os.path.join(arguments.screenshots, "serve-details.png"))
        driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait_for(lambda: not details.is_displayed(), "details closed")

        # Live: the late client joins; a killed one is dropped.
        wait_for(lambda: len(rows(driver)) == 4, "the late client joined live", timeout=40)
        check(any("late" in n for n in names(driver)), f"late joined: {names(driver)}")
        started["slow"].kill()
        started["slow"].wait()
        wait_for(lambda: not any("slow" in n for n in names(driver)) or
                 any(r["state"] == "not_responding" for r in rows(driver)),
                 "the killed client shown not responding", timeout=40)
        wait_for(lambda: not any("slow" in n for n in names(driver)),
                 "the killed client dropped live", timeout=60)
    finally:
        driver.quit()

    english = browser(folder, "en-US")
    try:
        english.get(url)
        wait_for(lambda: len(rows(english)) == 3, "three clients in English")
        headings = [th.text for th in english.find_elements(By.CSS_SELECTOR, "#head th")]
        check(headings[0] == "Name" and headings[1] == "CPU speed", f"English headings: {headings}")
        check(english.find_element(By.TAG_NAME, "html").get_attribute("lang") == "en", "lang en")
        if arguments.screenshots:
            english.save_screenshot(os.path.join(arguments.screenshots, "serve-page-en.png"))
    finally:
        english.quit()


def api_command_restarts_a_trusting_client(arguments, folder, processes):
    """POST /api/v1/commands with a token of scope command, signed by the CommandKeyFile, reaches
    a client that trusts only that key; a token of scope read is refused."""
    import json
    import subprocess
    import urllib.error
    import urllib.request
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    share = cluster.share_dir("share-command")
    key = os.path.join(folder, "console.key")
    check(subprocess.run([arguments.ctl, "keygen", key], capture_output=True).returncode == 0,
          "keygen")
    client = processes.start("client-trusting", [arguments.client, "--share-dir", share, "--port",
                                                 "21200", "--trust", key + ".pub"],
                             env=cluster.environment("client-trusting"))
    cluster.await_presence(share, 1)
    environment = cluster.environment("serve-command")
    settings = os.path.join(environment["XDG_CONFIG_HOME"], "quelb")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "Tarvo_V2.conf"), "w") as file:
        file.write(f"[ServerSettings]\nCommandKeyFile={key}\n")
    tokens = os.path.join(folder, "serve.tokens")
    made = {}
    for name, scope in (("ops", "command"), ("viewer", "read")):
        added = subprocess.run([arguments.serve, "token", "add", name, "--scope", scope,
                                "--token-file", tokens], capture_output=True, text=True)
        check(added.returncode == 0, f"token add: {added.stderr}")
        made[scope] = added.stdout.strip()
    process = processes.start("serve-command", [arguments.serve, "--share-dir", share, "--listen",
                                                "127.0.0.1:0", "--udp-port", "20900",
                                                "--token-file", tokens], env=environment)
    line = process.stdout.readline().decode()
    check(line.startswith("listening on "), f"serve did not start: {line!r}")
    url = line[len("listening on "):].strip()
    wait_for(lambda: len(json.load(urllib.request.urlopen(url + "api/v1/clients"))) == 1,
             "the trusting client listed")

    def post(token):
        body = json.dumps({"command": "restart", "targets": ["127.0.0.1:21200"],
                           "param": "from the API"}).encode()
        request = urllib.request.Request(url + "api/v1/commands", data=body, method="POST",
                                         headers={"Content-Type": "application/json",
                                                  "Authorization": f"Bearer {token}"})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status
        except urllib.error.HTTPError as error:
            return error.code

    check(post(made["read"]) == 403, "a read token commands nothing")
    check(post(made["command"]) == 202, "the command token is taken")
    log = os.path.join(folder, "client-trusting.log")
    wait_for(lambda: "restarting, presence file rewritten" in open(log, errors="replace").read(),
             "the client restarted on the signed command")
    check("refused" not in open(log, errors="replace").read(), "nothing refused")
    check(client.poll() is None, "the client runs on")


if __name__ == "__main__":
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("python3-selenium is not installed", file=sys.stderr)
        sys.exit(SKIP)
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        print("chromium or chromium-driver is not installed", file=sys.stderr)
        sys.exit(SKIP)
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--screenshots")
    main([page_lists_sorts_filters_and_follows, api_command_restarts_a_trusting_client], parser)
