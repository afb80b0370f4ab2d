#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The service stage's checks that take longer than a unit test should.

  stage_checks.py MASS11 SAMPLES drain
      SIGTERM while clients keep converting: every request the service took is
      answered (200) or refused cleanly (503), and it exits 0.
  stage_checks.py MASS11 SAMPLES hostile CORPUS_FOLDER... (MASS11 built with ASan)
      every kept fuzz input through /tika and /convert/html: no sanitizer
      report, no worker lost, the service still answering.
  stage_checks.py MASS11 SAMPLES memory
      48 uploads of 30 MB held one byte short, with --workers 2 --queue 2: the
      conversions without a place are refused on their headers, and the
      service's peak resident memory stays within the bound its page states,
      2 x (workers + queue) x max-body, with 64 MiB of its own.
  stage_checks.py MASS11 SAMPLES descriptors
      Under a descriptor limit of 160, many connections at once (200 and then
      the cap again, four times over): every one gets an answer, 200 within the
      connection cap the service lowered to fit the limit, 503 beyond it, none a
      reset or nothing; the refusals are counted; a worker that crashes while
      the connections are held is replaced, and healthy requests on them keep
      being answered.
Every loop is bounded in count and in time.
"""
import glob
import os
import re
import socket
import sys
import threading
import time

import requests

from service_test import MASS11, SAMPLES, Service, answers_of, sample, tika_put

TIMEOUT = 30


def drain():
    service = Service("--workers", "4", "--drain-seconds", "10")
    documents = [sample(n) for n in ("memo.m11", "tabs.m11", "long.m11", "charsets.m11")]
    outcomes = []  # (status or None, error name)
    lock = threading.Lock()
    signalled = []

    def client(n):
        for i in range(2000):  # bounded; each request is on a fresh connection
            if signalled and time.monotonic() > signalled[0] + 0.5:
                return
            try:
                r = requests.put(service.url + "/tika", data=documents[(n + i) % 4],
                                 headers={"Connection": "close"}, timeout=TIMEOUT)
                with lock:
                    outcomes.append((r.status_code, ""))
            except requests.exceptions.ConnectionError as e:
                # Refused: the listener had closed. Reset: the kernel had
                # queued the connection as the listener closed; the service never
                # took it. Anything else (a connection closed with no answer) is lost.
                kind = ("refused" if "Connection refused" in str(e) else
                        "reset" if "reset by peer" in str(e) else "lost: %s" % e)
                with lock:
                    outcomes.append((None, kind))
                return

    threads = [threading.Thread(target=client, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    # SIGTERM once the clients are well under way (answers logged), however
    # slow the machine: requests are then in flight as it comes.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len(service.access_log()) < 64:
        time.sleep(0.05)
    log_before = len(service.access_log())
    signalled.append(time.monotonic())
    service.process.send_signal(15)
    for t in threads:
        t.join(timeout=60)
    log = service.access_log()
    status = service.stop()
    answered = [s for s, _ in outcomes if s is not None]
    lost = [e for s, e in outcomes if s is None and e.startswith("lost")]
    reset = sum(1 for _, e in outcomes if e == "reset")
    print("drain: %d answered (%d before SIGTERM), %d x 200, %d x 503, %d refused, %d lost, "
          "%d reset, exit %s" % (len(answered), log_before, answered.count(200),
                                   answered.count(503),
                                   sum(1 for _, e in outcomes if e == "refused"), len(lost),
                                   reset, status))
    for e in lost:
        print("  lost:", e[:300])
    assert status == 0, "exit status %r" % status
    assert set(answered) <= {200, 503}, set(answered)
    assert answered.count(200) > 0
    # The service logged every answer it gave, and each was 200 or 503.
    assert len(log) >= len(answered), (len(log), len(answered))
    assert {line["status"] for line in log} <= {200, 503}
    assert not lost, lost
    # At most one per client, as each stops then.
    assert reset <= len(threads)


def hostile(folders):
    report = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../build/serve/asan")
    os.makedirs(os.path.dirname(report), exist_ok=True)
    for old in glob.glob(report + "*"):
        os.remove(old)
    env = {"ASAN_OPTIONS": "detect_leaks=1:log_path=" + report,
           "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:log_path=" + report}
    service = Service("--workers", "4", "--conversion-timeout", "20", env=env)
    inputs = sorted(f for folder in folders for f in glob.glob(os.path.join(folder, "*")))
    assert inputs, "no corpus"
    statuses = {}
    started = time.monotonic()
    # Most kept inputs are not documents and get 415 from the structural
    # check; each also follows a real document, as a damaged one, which the
    # filter and the writers then decode to its end.
    memo = sample("memo.m11")
    bodies = []
    for path in inputs:
        with open(path, "rb") as f:
            body = f.read()
        bodies += [(path, body), (path + " after memo.m11", memo + body)]
    for path, body in bodies:
        for target in ("/tika", "/convert/html"):
            r = requests.put(service.url + target, data=body, timeout=TIMEOUT)
            statuses[r.status_code] = statuses.get(r.status_code, 0) + 1
            assert r.status_code in (200, 415, 422), (path, target, r.status_code, r.text)
            assert r.headers["X-Content-Type-Options"] == "nosniff"
            if r.status_code == 200 and target == "/convert/html":
                assert "<script" not in r.text.lower(), path
    metrics = service.metrics()
    restarts = sum(v for k, v in metrics.items() if k.startswith("mass11_worker_restarts_total"))
    r = tika_put(service.url, "/tika", sample("memo.m11"))
    assert r.status_code == 200 and b"MEMORANDUM" in r.content
    status = service.stop()
    findings = glob.glob(report + "*")
    print("hostile: %d inputs, %d requests in %.1f s, answers %s, %d worker restarts, "
          "%d sanitizer reports, exit %s" % (len(inputs), 2 * len(bodies),
                                             time.monotonic() - started, statuses, restarts,
                                             len(findings), status))
    for finding in findings:
        with open(finding, errors="replace") as f:
            print(f.read()[:4000])
    assert restarts == 0
    assert not findings
    assert status == 0


def memory():
    workers, queue, max_body = 2, 2, 32 << 20
    service = Service("--workers", str(workers), "--queue", str(queue), "--max-body", "32M",
                      "--max-per-address", "256", "--read-timeout", "60",
                      "--request-timeout", "120")
    bound = 2 * (workers + queue) * max_body + (64 << 20)
    size = 30 << 20
    host, port = service.url[7:].split(":")
    body = bytes(size - 1)
    answers = []
    lock = threading.Lock()

    def upload():
        s = socket.create_connection((host, int(port)), timeout=TIMEOUT)
        try:
            s.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % size)
            try:
                s.sendall(body)  # one byte short: the service waits for the last
            except (BrokenPipeError, ConnectionResetError):
                pass
            s.settimeout(5)
            try:
                head = s.recv(12)
            except (socket.timeout, ConnectionResetError):
                head = b""
            with lock:
                answers.append(head)
            if not head:  # admitted: holds its place until the peak is read
                time.sleep(3)
        finally:
            s.close()

    threads = [threading.Thread(target=upload) for _ in range(48)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    with open("/proc/%d/status" % service.process.pid) as f:
        peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) << 10
    status = service.stop()
    refused = answers.count(b"HTTP/1.1 503")
    print("memory: 48 uploads of 30 MB, %d refused on their headers, %d held; peak %d MiB, "
          "bound %d MiB; exit %s" % (refused, answers.count(b""), peak >> 20, bound >> 20, status))
    assert refused >= 48 - (workers + queue), answers
    assert peak <= bound, (peak, bound)
    assert status == 0


def descriptors():
    limit, workers = 160, 2
    service = Service("--workers", str(workers), "--max-per-address", "10000",
                      "--idle-timeout", "60", env={"MASS11_SERVE_TEST_FAULTS": "1"},
                      descriptors=limit)
    host, port = service.url[7:].split(":")
    found = re.search(r"--max-connections lowered to (\d+)", service.messages())
    assert found, service.messages()
    most = int(found.group(1))
    assert 0 < most < limit, most
    request = b"GET /version HTTP/1.1\r\nHost: x\r\n\r\n"
    held = [socket.create_connection((host, int(port)), timeout=TIMEOUT) for _ in range(most)]
    for s in held:
        s.sendall(request)
    answers = answers_of(held, TIMEOUT)
    assert len(answers) == most and set(answers.values()) == {b"HTTP/1.1 200"}, answers.values()
    for s in held:  # the rest of each answer
        s.settimeout(5)
        s.recv(4096)
    # The cap is full: every connection beyond it is answered 503, in waves
    # larger than the refusals the service lingers over at once.
    refused = 0
    for wave in (200, most, 200, most):
        extra = []
        for _ in range(wave):
            s = socket.create_connection((host, int(port)), timeout=TIMEOUT)
            s.sendall(request)
            extra.append(s)
        got = answers_of(extra, TIMEOUT)
        for s in extra:
            s.close()
        statuses = [got.get(s, b"nothing") for s in extra]
        assert statuses.count(b"HTTP/1.1 503") == wave, sorted(set(statuses))
        refused += wave
    # A worker crashes while every connection is held: it is replaced, and
    # the held connections keep converting.
    crash = (b"PUT /tika HTTP/1.1\r\nHost: x\r\nX-Mass11-Test-Fault: crash\r\n"
             b"Content-Length: %d\r\n\r\n" % len(sample("memo.m11"))) + sample("memo.m11")
    held[0].sendall(crash)
    held[0].settimeout(TIMEOUT)
    assert held[0].recv(12) == b"HTTP/1.1 500", "the crash was not answered 500"
    healthy = (b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
               % len(sample("memo.m11"))) + sample("memo.m11")
    for s in held[1:21]:
        s.sendall(healthy)
    got = answers_of(held[1:21], TIMEOUT)
    assert [got.get(s) for s in held[1:21]] == [b"HTTP/1.1 200"] * 20, got.values()
    for s in held:
        s.close()
    deadline = time.monotonic() + TIMEOUT
    while True:  # the held connections close; then /metrics has a place
        try:
            metrics = requests.get(service.url + "/metrics", timeout=TIMEOUT).text
            if "\nmass11_refused_connections_total %d\n" % refused in metrics:
                break
        except requests.exceptions.ConnectionError:
            pass
        assert time.monotonic() < deadline, metrics
        time.sleep(0.2)
    assert 'mass11_worker_restarts_total{cause="crash"} 1\n' in metrics, metrics
    alive = [w["pid"] for w in requests.get(service.url + "/status", timeout=TIMEOUT).json()["workers"]]
    assert len(alive) == workers and all(pid > 0 for pid in alive), alive
    status = service.stop()
    print("descriptors: limit %d, %d connections served, %d refused with 503, a crashed worker "
          "replaced; exit %s" % (limit, most, refused, status))
    assert status == 0


if __name__ == "__main__":
    check = sys.argv[3]
    if check == "drain":
        drain()
    elif check == "memory":
        memory()
    elif check == "descriptors":
        descriptors()
    elif check == "hostile":
        hostile(sys.argv[4:])
    else:
        sys.exit("unknown check " + check)
