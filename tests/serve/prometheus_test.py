#!/usr/bin/python3
"""A real Prometheus scraping two tovrin-serve instances of two share directories.

  prometheus_test.py --serve PATH --client PATH --examples DIR

Runs itself in a private network namespace. Prometheus (Debian's) is started on a free port
with a generated configuration; its HTTP API must count the live clients, sum them per
instance, take the recorded health figures of each, see a killed client turn to 0 within one scrape after the roster noticed, federate
through the shipped federation example, and answer every query of the shipped Grafana
dashboard; a killed client's drop must show in /api/v1/alerts and as tovrin_alerts_active in a
promtool-clean exposition. Exit 77 where Prometheus is not installed or no namespace can be made.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_common import (SKIP, Cluster, Failure, check, free_port, get_json, main,  # noqa: E402
                          wait_for)

SCRAPE_SECONDS = 1


def start_prometheus(processes, folder, name, config):
    port = free_port()
    path = os.path.join(folder, name + ".yml")
    with open(path, "w") as file:
        file.write(config)
    processes.start(name, ["prometheus", f"--config.file={path}",
                           f"--storage.tsdb.path={os.path.join(folder, name + '-data')}",
                           f"--web.listen-address=127.0.0.1:{port}"])
    url = f"http://127.0.0.1:{port}"
    wait_for(lambda: ready(url), f"{name} ready")
    return url


def ready(url):
    with urllib.request.urlopen(url + "/-/ready", timeout=5) as response:
        return response.status == 200


def query(url, expression):
    answer = get_json(url + "/api/v1/query?" + urllib.parse.urlencode({"query": expression}))
    check(answer.get("status") == "success", f"{expression}: {answer}")
    return answer["data"]["result"]


def scalar(url, expression):
    result = query(url, expression)
    return float(result[0]["value"][1]) if result else None


def scrape_config(targets, interval=SCRAPE_SECONDS):
    listed = ", ".join(f'"{target}"' for target in targets)
    return (f"global:\n  scrape_interval: {interval}s\n  evaluation_interval: {interval}s\n"
            f"scrape_configs:\n  - job_name: tovrin\n    static_configs:\n"
            f"      - targets: [{listed}]\n")


def scrape_and_federate(arguments, folder, processes):
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    share_a = cluster.share_dir("share-a")
    share_b = cluster.share_dir("share-b")
    cluster.clients("clients-a", share_a, 2, 21000)
    cluster.clients("clients-b", share_b, 2, 22000)
    doomed = cluster.clients("doomed-b", share_b, 1, 22100)
    cluster.await_presence(share_a, 2)
    cluster.await_presence(share_b, 3)
    _, url_a = cluster.serve_instance("serve-a", share_a, 20500)
    _, url_b = cluster.serve_instance("serve-b", share_b, 20600)
    target_a = urllib.parse.urlparse(url_a).netloc
    target_b = urllib.parse.urlparse(url_b).netloc
    prometheus = start_prometheus(processes, folder, "prometheus",
                                  scrape_config([target_a, target_b]))

    wait_for(lambda: scalar(prometheus, "count(tovrin_client_up == 1)") == 5,
             "five live clients counted")
    per_instance = {item["metric"]["instance"]: float(item["value"][1])
                    for item in query(prometheus, "sum by (instance)(tovrin_client_up)")}
    check(per_instance == {target_a: 2.0, target_b: 3.0}, f"per instance: {per_instance}")
    check(scalar(prometheus, 'count(up{job="tovrin"} == 1)') == 2, "both targets up")

    # The health figures come from the history that each instance records, a tick at a time.
    for expression in ("count(tovrin_client_answer_seconds_count > 0)",
                       'count(tovrin_client_answer_seconds{quantile="0.95"} >= 0)',
                       "count(tovrin_client_loss_ratio >= 0)",
                       "count(tovrin_client_stalled == 0)"):
        wait_for(lambda: scalar(prometheus, expression) == 5, f"{expression} for the five",
                 timeout=90)

    # The federation example, with the site Prometheus as its target.
    with open(os.path.join(arguments.examples, "prometheus", "federation.yml")) as file:
        federation = file.read()
    federation = federation.replace("site-a-prometheus:9090", urllib.parse.urlparse(prometheus).netloc)
    federation = re.sub(r"scrape_interval: \d+s", f"scrape_interval: {SCRAPE_SECONDS}s", federation)
    check(urllib.parse.urlparse(prometheus).netloc in federation, "federation target replaced")
    global_prometheus = start_prometheus(processes, folder, "global", federation)
    wait_for(lambda: scalar(global_prometheus, "count(tovrin_client_up == 1)") == 5,
             "the federating Prometheus sees the five")

    # Every query of the dashboard answers, over all instances.
    with open(os.path.join(arguments.examples, "grafana", "tovrin-dashboard.json")) as file:
        dashboard = json.load(file)
    expressions = [target["expr"].replace("$instance", ".*")
                   for panel in dashboard["panels"] for target in panel["targets"]]
    check(len(expressions) >= 8, f"dashboard queries: {expressions}")
    for expression in expressions:
        wait_for(lambda: query(prometheus, expression), f"dashboard query {expression}")
    check(scalar(prometheus, dashboard["panels"][0]["targets"][0]["expr"].replace("$instance", ".*")) == 5,
          "the dashboard's count of live clients")

    # A killed client: once the roster has stopped counting it as responding (or dropped it),
    # one scrape later Prometheus no longer counts it.
    doomed.kill()
    doomed.wait()

    def noticed():
        clients = get_json(url_b + "api/v1/clients")
        mine = [c for c in clients if c["port"] == 22100]
        return not mine or mine[0]["state"] != "responding"

    wait_for(noticed, "serve-b noticing the killed client", timeout=60)
    noticed_at = time.monotonic()
    wait_for(lambda: scalar(prometheus, "count(tovrin_client_up == 1)") == 4,
             "the killed client no longer counted", timeout=SCRAPE_SECONDS * 2 + 1, delay=0.05)
    check(time.monotonic() - noticed_at <= SCRAPE_SECONDS * 2 + 1, "within one scrape")
    check(scalar(prometheus, f'sum(tovrin_client_up{{instance="{target_b}"}})') == 2,
          "serve-b's sum after the kill")


def alerts_of_a_killed_client(arguments, folder, processes):
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    share = cluster.share_dir("share-alerts")
    cluster.clients("clients-alerts", share, 2, 23000)
    doomed = cluster.clients("doomed-alerts", share, 1, 23100)
    cluster.await_presence(share, 3)
    _, url = cluster.serve_instance("serve-alerts", share, 20800)
    prometheus = start_prometheus(processes, folder, "prometheus-alerts",
                                  scrape_config([urllib.parse.urlparse(url).netloc]))
    wait_for(lambda: len(get_json(url + "api/v1/clients")) == 3, "three clients listed")
    check(get_json(url + "api/v1/alerts") == [], "alerts before any fault")
    wait_for(lambda: scalar(prometheus, 'tovrin_alerts_active{rule="dropped"}') == 0,
             "no dropped alert scraped")

    doomed.kill()
    doomed.wait()
    # Dropped after two missed ticks of 10 s: the service's alert follows at that tick.
    alerts = wait_for(lambda: get_json(url + "api/v1/alerts"), "the drop's alert", timeout=60)
    check(len(alerts) == 1 and alerts[0]["rule"] == "dropped" and alerts[0]["port"] == 23100
          and alerts[0]["condition"] == "dropped" and not alerts[0]["silenced"]
          and alerts[0]["since"].endswith("Z"), f"the alerts: {alerts}")
    with urllib.request.urlopen(url + "metrics", timeout=10) as response:
        exposition = response.read()
    check(b'\ntovrin_alerts_active{rule="dropped"} 1\n' in exposition,
          "no dropped alert in the exposition")
    lint = subprocess.run(["promtool", "check", "metrics"], input=exposition,
                          capture_output=True)
    check(lint.returncode == 0 and not lint.stdout.strip() and not lint.stderr.strip(),
          f"promtool: {lint.stdout!r} {lint.stderr!r}")
    wait_for(lambda: scalar(prometheus, 'tovrin_alerts_active{rule="dropped"}') == 1,
             "the dropped alert scraped")


def empty_cluster_is_valid(arguments, folder, processes):
    cluster = Cluster(arguments.serve, arguments.client, folder, processes)
    _, url = cluster.serve_instance("serve-empty", cluster.share_dir("share-empty"), 20700)
    prometheus = start_prometheus(processes, folder, "prometheus-empty",
                                  scrape_config([urllib.parse.urlparse(url).netloc]))
    wait_for(lambda: scalar(prometheus, 'up{job="tovrin"}') == 1, "an empty cluster scraped")
    check(scalar(prometheus, "count(tovrin_client_up)") is None, "no client series")
    check(scalar(prometheus, "tovrin_roster_send_queue_length") == 0, "roster families present")


if __name__ == "__main__":
    if not shutil.which("prometheus"):
        print("prometheus is not installed", file=sys.stderr)
        sys.exit(SKIP)
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--examples", required=True)
    main([scrape_and_federate, alerts_of_a_killed_client, empty_cluster_is_valid], parser)
