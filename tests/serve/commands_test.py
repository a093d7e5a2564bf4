"""Commands through tovrin-serve and tovrin-ctl, with the real programs in a private network:
the service records every command in its own state folder before it goes (under the token's
name, refusing it when the record cannot be written), holds commands until their clients are idle,
keeps them across its restart and cancels them through the API; tovrin-ctl hands commands to it
(--via) and, without a service, cancels what a waiting tovrin-ctl holds in the user's file."""

import argparse
import json
import os
import signal
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_common import Cluster, check, main, wait_for  # noqa: E402

UDP_PORT = 20950


def request(url, method="GET", body=None, token=None):
    """(status, parsed JSON body or text) of one request."""
    headers = {"Authorization": f"Bearer {token}"} if token else {}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    call = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(call, timeout=15) as response:
            status, text = response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read().decode()
    try:
        return status, json.loads(text)
    except ValueError:
        return status, text


def record_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as file:
        return [json.loads(line) for line in file if line.strip()]


def log_of(folder, name):
    with open(os.path.join(folder, name + ".log"), errors="replace") as file:
        return file.read()


class Setup:
    """A key and settings for the service, a token file, the programs' environment."""

    def __init__(self, arguments, folder, processes, name, audit_parameters=False):
        self.arguments = arguments
        self.folder = folder
        self.cluster = Cluster(arguments.serve, arguments.client, folder, processes)
        self.processes = processes
        self.share = self.cluster.share_dir(name + "-share")
        self.environment = self.cluster.environment(name)
        key = os.path.join(folder, name + ".key")
        made = subprocess.run([arguments.ctl, "keygen", key], capture_output=True, text=True)
        check(made.returncode == 0, f"keygen: {made.stderr}")
        settings = os.path.join(self.environment["XDG_CONFIG_HOME"], "quelb")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "Tarvo_V2.conf"), "w") as file:
            file.write(f"[ServerSettings]\nCommandKeyFile={key}\n"
                       f"AuditParameters={1 if audit_parameters else 0}\n")
        # The service's own state folder, as its unit's StateDirectory gives it.
        self.state = os.path.join(folder, name + "-state")
        self.environment["STATE_DIRECTORY"] = self.state
        self.record = os.path.join(self.state, "audit.jsonl")
        self.tokens = os.path.join(folder, name + ".tokens")
        self.token = {}
        for token, scope in (("ops", "command"), ("viewer", "read")):
            added = subprocess.run([arguments.serve, "token", "add", token, "--scope", scope,
                                    "--token-file", self.tokens], capture_output=True, text=True)
            check(added.returncode == 0, f"token add: {added.stderr}")
            self.token[scope] = added.stdout.strip()
        self.token_file = os.path.join(folder, name + ".token")
        with open(os.open(self.token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
            file.write(self.token["command"] + "\n")
        self.serves = 0

    def clients(self, name, port, *extra):
        self.processes.start(name, [self.arguments.client, "--share-dir", self.share, "--port",
                                    str(port), "--name-suffix", "-" + name, *extra],
                             env=self.cluster.environment(name))

    def serve(self, listed, *extra):
        """Starts the service and returns its process and URL once it lists `listed` clients."""
        self.serves += 1
        name = f"serve-{self.serves}"
        process = self.processes.start(name, [self.arguments.serve, "--share-dir", self.share,
                                              "--listen", "127.0.0.1:0", "--udp-port",
                                              str(UDP_PORT), "--token-file", self.tokens, *extra],
                                       env=self.environment)
        line = process.stdout.readline().decode()
        check(line.startswith("listening on "), f"serve did not start: {line!r}")
        url = line[len("listening on "):].strip()
        if listed:
            wait_for(lambda: len(request(url + "api/v1/clients")[1]) >= listed,
                     f"{listed} clients listed")
        return process, url

    def address(self, url, suffix):
        for client in request(url + "api/v1/clients")[1]:
            if client["name"].endswith(suffix):
                return client["address"]
        raise AssertionError(f"no client named *{suffix}")

    def ctl(self, *arguments, timeout=60):
        return subprocess.run([self.arguments.ctl, *arguments, "--share-dir", self.share],
                              capture_output=True, text=True, env=self.environment,
                              timeout=timeout)


def service_records_each_command_before_it_goes(arguments, folder, processes):
    """A command of the API is on the service's record, under the token's name, before the client
    hears it; a record that cannot be written refuses the command and nothing is sent."""
    setup = Setup(arguments, folder, processes, "record")
    setup.clients("plain", 21300)
    setup.cluster.await_presence(setup.share, 1)
    _, url = setup.serve(1)
    target = setup.address(url, "-plain")
    command = {"command": "restart", "targets": [target], "param": "secret-ish"}
    status, answer = request(url + "api/v1/commands", "POST", command, setup.token["command"])
    check(status == 202, f"taken: {status} {answer}")
    wait_for(lambda: 'parameter "secret-ish"' in log_of(folder, "plain"), "the client restarted")
    lines = [line for line in record_lines(setup.record) if line["kind"] == "command"]
    check(len(lines) == 1, f"one command line in {setup.record}: {lines}")
    line = lines[0]
    check(line["id"] == answer["id"], "the answer names the record's line")
    check(line["program"] == "tovrin-serve" and line["operator"] == "ops", f"who: {line}")
    check(line["signed"] and line["targets"][0]["address"] == target, f"what: {line}")
    check("param" not in line and line["param_length"] == len("secret-ish"),
          "without AuditParameters only the parameter's hash and length")
    check(oct(os.stat(setup.record).st_mode & 0o777) == "0o600", "the record is owner-only")

    # A folder in the record's place: 500 with the reason, and the client hears nothing.
    os.rename(setup.record, setup.record + ".kept")
    os.mkdir(setup.record)
    command["param"] = "never-sent"
    status, answer = request(url + "api/v1/commands", "POST", command, setup.token["command"])
    check(status == 500 and "cannot be written" in answer["error"], f"refused: {status} {answer}")
    subprocess.run(["sleep", "1"])
    check("never-sent" not in log_of(folder, "plain"), "nothing was sent")
    os.rmdir(setup.record)
    os.rename(setup.record + ".kept", setup.record)
    verified = setup.ctl("audit", "--verify")
    check(verified.returncode == 0 and "1 line(s), chain intact" in verified.stdout,
          f"only the command that went is recorded: {verified.stdout}{verified.stderr}")


def service_holds_commands_until_idle_across_its_restart(arguments, folder, processes):
    """when_idle: a client that finishes its job gets the command at the next tick; one that
    works on shows it pending in the API and the exposition, keeps it across a restart of the
    service, and loses it to a cancel through the API or tovrin-ctl --via."""
    setup = Setup(arguments, folder, processes, "idle", audit_parameters=True)
    setup.clients("busy", 21310, "--job-seconds", "600")
    setup.clients("done", 21320, "--jobs", "1", "--job-seconds", "1")
    setup.cluster.await_presence(setup.share, 2)
    service, url = setup.serve(2)
    busy, done = setup.address(url, "-busy"), setup.address(url, "-done")
    status, answer = request(url + "api/v1/commands", "POST",
                             {"command": "restart", "targets": [busy, done], "param": "when-idle",
                              "when_idle": True, "deadline": "1h"}, setup.token["command"])
    check(status == 202 and answer["pending"], f"held: {status} {answer}")
    wait_for(lambda: 'parameter "when-idle"' in log_of(folder, "done"), "the idle client got it",
             timeout=40)

    def pending():
        return {c["address"]: c["pending_command"] for c in request(url + "api/v1/clients")[1]}

    wait_for(lambda: pending() == {busy: "restart", done: None}, "only the busy one waits")
    check('parameter "when-idle"' not in log_of(folder, "busy"), "the busy one has nothing yet")
    metrics = request(url + "metrics")[1]
    ip, port = busy.rsplit(":", 1)
    pending_lines = [line for line in metrics.splitlines()
                     if line.startswith("tovrin_client_pending_command{")]
    check(len(pending_lines) == 1 and f'ip="{ip}",port="{port}",command="restart"}} 1'
          in pending_lines[0], f"the exposition's pending line: {pending_lines}")
    linted = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True,
                            text=True)
    check(linted.returncode == 0, f"promtool: {linted.stdout}{linted.stderr}")

    # A restart of the service keeps what waits.
    service.send_signal(signal.SIGTERM)
    service.wait(timeout=10)
    _, url = setup.serve(2)
    wait_for(lambda: pending()[busy] == "restart", "still pending after the restart")

    # Cancelled through the API: once, then there is nothing to cancel.
    path = url + "api/v1/pending/" + busy
    check(request(path, "DELETE", token=setup.token["read"])[0] == 403, "a read token cancels not")
    status, answer = request(path, "DELETE", token=setup.token["command"])
    check(status == 200 and answer["cancelled"] == "Restart", f"cancelled: {status} {answer}")
    check(request(path, "DELETE", token=setup.token["command"])[0] == 404, "nothing left")
    wait_for(lambda: pending()[busy] is None, "the API shows none pending")

    # tovrin-ctl hands a held shutdown to the service and cancels it there.
    handed = setup.ctl("shutdown", "--yes", "--name", "*-busy", "--when-idle", "--via", url,
                       "--token-file", setup.token_file)
    check(handed.returncode == 0 and "sent when idle" in handed.stdout,
          f"handed: {handed.stdout}{handed.stderr}")
    wait_for(lambda: pending()[busy] == "shutdown", "the service holds the shutdown")
    cancelled = setup.ctl("cancel", "--name", "*-busy", "--via", url, "--token-file",
                          setup.token_file)
    check(cancelled.returncode == 0 and cancelled.stdout.startswith("cancelled Shut_Down for"),
          f"cancel --via: {cancelled.stdout}{cancelled.stderr}")
    wait_for(lambda: pending()[busy] is None, "nothing pending after cancel --via")

    lines = record_lines(setup.record)
    commands = [line for line in lines if line["kind"] == "command"]
    check([c["command"] for c in commands] == ["Restart", "Shut_Down"], f"commands: {commands}")
    check(all(c["when_idle"] and c["operator"] == "ops" for c in commands), "held, by ops")
    check(commands[0]["param"] == "when-idle", "AuditParameters=1 keeps the parameter's text")
    outcomes = [line for line in lines if line["kind"] == "outcome"]
    check([(o["outcome"], o["target"], o["id"]) for o in outcomes] ==
          [("sent when idle", done, commands[0]["id"]), ("cancelled", busy, commands[0]["id"]),
           ("cancelled", busy, commands[1]["id"])], f"outcomes: {outcomes}")
    check([o["operator"] for o in outcomes[1:]] == ["ops", "ops"], "each cancel names its token")
    verified = setup.ctl("audit", "--verify")
    check(verified.returncode == 0, f"the chain holds: {verified.stdout}")


def ctl_cancel_edits_what_a_waiting_ctl_holds(arguments, folder, processes):
    """Without a service: a waiting tovrin-ctl keeps its command in the user's pending file, list
    shows it (also in the exposition), and tovrin-ctl cancel takes it away from there, recorded;
    the waiting one says so and exits 1."""
    setup = Setup(arguments, folder, processes, "ctl")
    setup.clients("busy", 21330, "--job-seconds", "600")
    setup.cluster.await_presence(setup.share, 1)
    # The user's state folder, not the service's.
    environment = dict(setup.environment)
    del environment["STATE_DIRECTORY"]
    setup.environment = environment
    waiting = processes.start("ctl-waiting", [arguments.ctl, "restart", "--name", "*-busy",
                                              "--when-idle", "--param", "later", "--share-dir",
                                              setup.share], env=environment)
    wait_for(lambda: "waiting for 1 of 1" in log_of(folder, "ctl-waiting"), "the ctl waits")
    listed = setup.ctl("list", "--format", "prometheus")
    check(listed.returncode == 0, listed.stderr)
    check(any(line.startswith("tovrin_client_pending_command{") and
              line.endswith(',command="restart"} 1') for line in listed.stdout.splitlines()),
          f"list shows the pending command: {listed.stdout}")
    linted = subprocess.run(["promtool", "check", "metrics"], input=listed.stdout,
                            capture_output=True, text=True)
    check(linted.returncode == 0, f"promtool: {linted.stdout}{linted.stderr}")

    nothing = setup.ctl("cancel", "--name", "nobody")
    check(nothing.returncode == 1 and "no pending command" in nothing.stderr, nothing.stderr)
    cancelled = setup.ctl("cancel", "--where", 'name~"*-busy" && state=="responding"')
    check(cancelled.returncode == 0 and cancelled.stdout.startswith("cancelled Restart for"),
          f"cancel: {cancelled.stdout}{cancelled.stderr}")
    out, _ = waiting.communicate(timeout=10)
    check(waiting.returncode == 1 and "(ended by another program)" in out.decode(),
          f"the waiting ctl ends: {waiting.returncode} {out!r}")
    check("later" not in log_of(folder, "busy"), "the client got nothing")
    audit = setup.ctl("audit", "--json")
    lines = [json.loads(line) for line in audit.stdout.splitlines()]
    check([(line["kind"], line.get("outcome")) for line in lines] ==
          [("command", None), ("outcome", "cancelled")], f"the record: {lines}")
    check(lines[0]["id"] == lines[1]["id"], "the cancel names the command it ends")


def ctl_via_https_checks_the_services_certificate(arguments, folder, processes):
    """--via https: taken with the certificate that SSL_CERT_FILE trusts, refused without it."""
    setup = Setup(arguments, folder, processes, "tls")
    certificate, key = os.path.join(folder, "serve.crt"), os.path.join(folder, "serve.pem")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                           "-keyout", key, "-out", certificate], capture_output=True, text=True)
    check(made.returncode == 0, f"openssl: {made.stderr}")
    os.chmod(key, 0o600)
    _, url = setup.serve(0, "--tls-cert", certificate, "--tls-key", key)
    check(url.startswith("https://"), url)
    via = ("cancel", "--all", "--via", url, "--token-file", setup.token_file)
    refused = setup.ctl(*via)
    check(refused.returncode == 3 and "does not answer" in refused.stderr,
          f"an unknown certificate: {refused.returncode} {refused.stderr}")
    setup.environment["SSL_CERT_FILE"] = certificate
    taken = setup.ctl(*via)
    check(taken.returncode == 1 and "no pending command matches" in taken.stderr,
          f"the trusted service answers: {taken.returncode} {taken.stderr}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--ctl", required=True)
    main([service_records_each_command_before_it_goes,
          service_holds_commands_until_idle_across_its_restart,
          ctl_cancel_edits_what_a_waiting_ctl_holds,
          ctl_via_https_checks_the_services_certificate], parser)
