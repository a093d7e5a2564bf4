#!/usr/bin/python3
"""The web page of tovrin-serve in a real browser: headless Chromium driven by Selenium.

  page_test.py --serve PATH --client PATH --ctl PATH [--screenshots DIR]

Runs itself in a private network namespace. The page must list the clients, sort, filter,
open a client's details from the keyboard, follow Accept-Language between Chinese and English,
update live when a client joins and when one is dropped, and draw the cluster's overview (with
its zoom) and a client's sparklines from the history the service records. A command through the API (a
token of scope command, signed with the CommandKeyFile) restarts a client that trusts only
that key, and so does one from the page's controls, which a read token does not see. Exit 77
where Chromium, its driver or Selenium is missing or no namespace can be made.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_common import SKIP, Cluster, check, get_json, main, wait_for  # noqa: E402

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


def page_draws_the_recorded_history(arguments, folder, processes):
    """The overview and a client's sparklines come from the history the service records: the
    columns drawn are the buckets of /api/v1/history that hold ticks."""
    from selenium.webdriver.common.by import By
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    share = cluster.share_dir("share-history")
    cluster.clients("clients-history", share, 2, 23000)
    cluster.await_presence(share, 2)
    _, url = cluster.serve_instance("serve-history", share, 24000)

    def recorded(query):
        buckets = get_json(url + "api/v1/history?" + query)["buckets"]
        return len([b for b in buckets if b["ticks"] > 0])

    def drawn(driver):
        return driver.execute_script(
            "return document.querySelectorAll('#history rect.responding').length")

    driver = browser(folder, "zh-CN")
    try:
        driver.get(url)
        wait_for(lambda: len(rows(driver)) == 2, "two clients listed")
        # The first ticks are recorded some ten seconds in; the page polls as often.
        wait_for(lambda: drawn(driver) >= 1, "the overview drawn from a recorded tick", timeout=60)
        wait_for(lambda: drawn(driver) == recorded("since=24h&step=600"),
                 "one column per recorded bucket of the day")
        text = driver.find_element(By.ID, "history-text").text
        check(text.startswith("过去 24 小时: 平均 100% 响应, 最少 2 个"), f"the overview's text: {text}")
        check(driver.find_element(By.ID, "history").get_attribute("role") == "img", "an image role")

        driver.find_element(By.CSS_SELECTOR, "#zoom button[data-span='1h']").click()
        wait_for(lambda: driver.find_element(By.CSS_SELECTOR, "#zoom button[data-span='1h']")
                 .get_attribute("aria-pressed") == "true", "zoomed to an hour")
        wait_for(lambda: drawn(driver) == recorded("since=1h&step=60"),
                 "one column per recorded minute of the hour")
        check("过去 1 小时" in driver.find_element(By.ID, "history-text").text, "the hour's text")
        if arguments.screenshots:
            driver.save_screenshot(os.path.join(arguments.screenshots, "serve-overview.png"))

        driver.find_element(By.CSS_SELECTOR, "#rows tr").click()
        wait_for(lambda: driver.execute_script(
            "return document.querySelectorAll('#spark-state rect.responding').length") >= 1,
            "the client's state band drawn from its hours")
        band = driver.find_element(By.ID, "spark-state-text").text
        check(band.startswith("过去 24 小时:") and "小时全部响应" in band, f"the band's text: {band}")
        if arguments.screenshots:
            driver.save_screenshot(os.path.join(arguments.screenshots, "serve-sparklines.png"))
    finally:
        driver.quit()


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

    def restarts():
        return open(log, errors="replace").read().count("restarting, presence file rewritten")

    wait_for(lambda: restarts() == 1, "the client restarted on the signed command")
    command_from_the_page(arguments, folder, url, made, restarts, log)
    check("refused" not in open(log, errors="replace").read(), "nothing refused")
    check(client.poll() is None, "the client runs on")


def command_from_the_page(arguments, folder, url, made, restarts, log):
    """The page's controls, for the command token only: check a row, confirm the one target
    named, and the client restarts; the service's refusal is shown, not swallowed."""
    from selenium.webdriver.common.by import By

    def give_token(driver, token):
        driver.get(url)
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#rows tr"), "the client listed")
        driver.find_element(By.ID, "token-open").click()
        driver.find_element(By.ID, "token").send_keys(token)
        driver.find_element(By.ID, "token-save").click()

    viewer = browser(folder, "zh-CN")
    try:
        give_token(viewer, made["read"])
        time.sleep(1)  # the session's answer has come by now
        check(not viewer.find_element(By.ID, "commands").is_displayed(), "no controls for read")
        check(not viewer.find_elements(By.CSS_SELECTOR, "#rows input[type=checkbox]"),
              "no check boxes for read")
    finally:
        viewer.quit()

    driver = browser(folder, "zh-CN")
    try:
        give_token(driver, made["command"])
        wait_for(lambda: driver.find_element(By.ID, "commands").is_displayed(), "command controls")
        driver.find_element(By.ID, "execute").click()
        status = driver.find_element(By.ID, "command-status")
        wait_for(lambda: status.text == "请先选择客户端", "nothing checked, nothing sent")
        # In one script: the rows are drawn anew as events come.
        label = driver.execute_script(
            "const box = document.querySelector(\"#rows tr[data-key='127.0.0.1:21200'] input\");"
            "box.click(); return box.getAttribute('aria-label')")
        check(label.startswith("选择 "), f"the check box is named: {label}")
        driver.find_element(By.ID, "param").send_keys("from the page")
        driver.find_element(By.ID, "execute").click()
        dialog = driver.find_element(By.ID, "confirm")
        wait_for(dialog.is_displayed, "the confirmation")
        listed = [item.text for item in dialog.find_elements(By.CSS_SELECTOR, "li")]
        check(len(listed) == 1 and listed[0].endswith("(127.0.0.1:21200)"),
              f"every target named: {listed}")
        check("重启" in dialog.text and "from the page" in dialog.text, f"the dialog: {dialog.text}")
        driver.find_element(By.ID, "confirm-yes").click()
        wait_for(lambda: status.text == "“重启”已发送给 1 个客户端", "the page says it was sent")
        wait_for(lambda: restarts() == 2, "the client restarted on the page's command")
        check("from the page" in open(log, errors="replace").read(), "the parameter arrived")
        if arguments.screenshots:
            driver.save_screenshot(os.path.join(arguments.screenshots, "serve-command.png"))

        # A parameter past the limit (typed past the field's own bound): the service's reason.
        driver.execute_script("document.getElementById('param').value = 'x'.repeat(4000)")
        driver.find_element(By.ID, "execute").click()
        wait_for(dialog.is_displayed, "the confirmation again")
        driver.find_element(By.ID, "confirm-yes").click()
        wait_for(lambda: status.text.startswith("指令未发送 (400):") and "3900" in status.text,
                 "the refusal shown")
        check(restarts() == 2, "nothing sent on a refusal")
    finally:
        driver.quit()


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
    main([page_lists_sorts_filters_and_follows, page_draws_the_recorded_history,
          api_command_restarts_a_trusting_client], parser)
