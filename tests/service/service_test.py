#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""mass11 serve on loopback, called the way text-extraction clients call it
(Python's requests: PUT /rmeta/text, PUT /tika with Accept), then its faults:
a worker that crashes, hangs, runs out of memory or is killed, a body over the
limit, a client that sends a byte a second. After each the service answers
correctly, and /metrics counts each one. Every wait is bounded.

Usage: service_test.py MASS11 SAMPLES_FOLDER
"""
import atexit
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import requests

MASS11 = sys.argv[1] if len(sys.argv) > 1 else "build/bin/mass11"
SAMPLES = sys.argv[2] if len(sys.argv) > 2 else "samples"
TIMEOUT = 20  # seconds for any one request
# How long a wait for something the service does by itself (a log line, a
# worker started again) may last: generous, for a loaded machine; each wait
# ends as soon as it is seen.
SETTLE = 60


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def answers_of(sockets, seconds):
    """The first bytes each socket reads: b"" once closed, b"reset", or absent if none came."""
    answers = {}
    deadline = time.monotonic() + seconds
    while len(answers) < len(sockets) and time.monotonic() < deadline:
        waiting = [s for s in sockets if s not in answers]
        ready, _, _ = select.select(waiting, [], [], 1)
        for s in ready:
            try:
                answers[s] = s.recv(12)
            except ConnectionResetError:
                answers[s] = b"reset"
    return answers


class Service:
    """One service process on a free loopback port; its log lines kept."""

    def __init__(self, *options, env=None, descriptors=None):
        # Files of their own, opened again to be read: a shared offset would
        # let the reader's seek move the service's writes.
        folder = tempfile.mkdtemp(prefix="mass11-serve-test-")
        atexit.register(shutil.rmtree, folder, True)
        self.log_path = os.path.join(folder, "access.jsonl")
        self.errors_path = os.path.join(folder, "messages.txt")
        self.log = open(self.log_path, "ab")
        self.errors = open(self.errors_path, "ab")
        environment = dict(os.environ)
        environment.update(env or {})
        def limit():  # the service's descriptor limit, soft and hard
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.process = subprocess.Popen(
            [MASS11, "serve", "--listen", "127.0.0.1:0", *options],
            stdout=self.log, stderr=self.errors, env=environment,
            preexec_fn=limit if descriptors else None)
        # However the test ends, the service does not outlive it.
        atexit.register(self.kill_if_running)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.messages())
            if found:
                self.url = "http://127.0.0.1:%s" % found.group(1)
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        messages = self.messages()
        self.stop()
        raise AssertionError("the service did not start: " + messages)

    def messages(self):
        with open(self.errors_path, "rb") as f:
            return f.read().decode(errors="replace")

    def access_log(self):
        with open(self.log_path, "rb") as f:
            # Whole lines only: one may be being written.
            return [json.loads(line) for line in f.read().split(b"\n")[:-1]]

    def metrics(self):
        text = requests.get(self.url + "/metrics", timeout=TIMEOUT).text
        values = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = float(value)
        return values

    def workers(self):
        return requests.get(self.url + "/status", timeout=TIMEOUT).json()["workers"]

    def until_busy(self):
        """Waits (bounded) until a worker converts."""
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and not any(w["busy"] for w in self.workers()):
            time.sleep(0.05)

    def kill_if_running(self):
        # SIGTERM first, so that a service a failed test left running removes
        # its temporary folder; SIGKILL if it does not end.
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)

    def stop(self):
        """SIGTERM; the exit status (None if it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
            return None
        finally:
            self.log.close()
            self.errors.close()


def ended(pid):
    """Whether the process has ended: a zombie not yet reaped, or gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def tika_put(url, path, data, name=None, accept=None):
    """As a text-extraction client library sends a file."""
    headers = {}
    if name is not None:
        headers["Content-Disposition"] = "attachment; filename=%s" % name
    if accept is not None:
        headers["Accept"] = accept
    return requests.put(url + path, data=data, headers=headers, timeout=TIMEOUT)


def exchange(url, data, wait=5):
    """Raw bytes to the service on one connection; the answers it gives,
    parsed as HTTP/1.1 responses ([(status, headers, body)]), and whether the
    service closed the connection within wait seconds of its last byte."""
    host, port = url[7:].split(":")
    received = b""
    closed = False
    with socket.create_connection((host, int(port)), timeout=wait) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            while True:
                piece = s.recv(65536)
                if not piece:
                    closed = True
                    break
                received += piece
        except socket.timeout:
            pass
        except ConnectionResetError:
            closed = True
    answers = []
    while received:
        head, _, rest = received.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        answers.append((int(lines[0].split()[1]), headers, rest[:length]))
        received = rest[length:]
    return answers, closed


class Framing(unittest.TestCase):
    """Requests whose end or host two readers could take apart: one answer,
    400 or 501, and the connection closed, so that nothing after such a
    request is read as a request of its own."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--workers", "1")

    @classmethod
    def tearDownClass(cls):
        if cls.service.stop() != 0:
            raise AssertionError("SIGTERM: exit status not 0")

    def test_a_request_framed_two_ways_is_refused_and_the_connection_closed(self):
        smuggled = b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n"
        rows = [
            (b"Transfer-Encoding: gzip\r\n", 400),
            (b"Transfer-Encoding: chunked, gzip\r\n", 400),
            (b"Transfer-Encoding: xchunked\r\n", 400),
            (b"Transfer-Encoding: identity\r\n", 400),
            (b"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400),
            (b"Transfer-Encoding: gzip, chunked\r\n", 501),
            (b"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400),
            (b"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", 400),
            (b"Content-Length: 3\r\nContent-Length: 4\r\n", 400),
        ]
        for fields, status in rows:
            with self.subTest(fields=fields):
                answers, closed = exchange(
                    self.service.url,
                    b"PUT /tika HTTP/1.1\r\nHost: x\r\n" + fields + b"\r\n" + smuggled)
                self.assertEqual([a[0] for a in answers], [status])
                self.assertTrue(closed)
                self.assertEqual(answers[0][1]["connection"], "close")
                self.assertEqual(answers[0][1]["cache-control"], "no-store")
        # In HTTP/1.0 a Transfer-Encoding is itself a faulty framing.
        answers, closed = exchange(
            self.service.url,
            b"PUT /tika HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled)
        self.assertEqual([a[0] for a in answers], [400])
        self.assertTrue(closed)

    def test_host_exactly_once(self):
        rows = [
            (b"GET /version HTTP/1.1\r\n\r\n", 400),
            (b"GET /version HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
            (b"GET /version HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400),
            (b"GET /version HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
            (b"GET /version HTTP/1.0\r\n\r\n", 200),
            (b"GET /version HTTP/1.1\r\nHost: 127.0.0.1:9998\r\nConnection: close\r\n\r\n",
             200),
        ]
        for request, status in rows:
            with self.subTest(request=request):
                answers, closed = exchange(self.service.url, request)
                self.assertEqual([a[0] for a in answers], [status])
                self.assertTrue(closed)

    def test_a_request_refused_before_its_headers_parse_is_logged_with_what_was_read(self):
        long_target = b"/" + b"b" * 20000
        rows = [
            (b"GET /version?x=1 HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431,
             "GET", "/version?x=1"),
            (b"GET " + long_target + b" HTTP/1.1\r\nHost: x\r\n\r\n", 431, "GET",
             "/" + "b" * 1023),
            (b"BR\x00KEN / HTTP/1.1\r\n\r\n", 400, "BR\x00KEN", "/"),
            (b"PUT /tika?a=\xff\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n", 400, "PUT",
             "/tika?a=\ufffd\x1b[2J"),
            (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400, "\x16\x03\x01\x02\x00\x01\x00\x01\ufffd\x03\x03", ""),
        ]
        for request, status, method, target in rows:
            with self.subTest(request=request[:40]):
                before = len(self.service.access_log())
                answers, closed = exchange(self.service.url, request)
                self.assertEqual([a[0] for a in answers], [status])
                deadline = time.monotonic() + SETTLE
                while len(self.service.access_log()) == before and time.monotonic() < deadline:
                    time.sleep(0.05)
                line = self.service.access_log()[before]
                # JSON escapes what a terminal would act on; the raw log has no control byte.
                self.assertEqual((line["status"], line["method"], line["target"]),
                                 (status, method, target))
                with open(self.service.log_path, "rb") as f:
                    self.assertFalse(any(b < 0x20 for b in f.read().splitlines()[before]))

    def test_a_chunked_body_is_still_read(self):
        body = sample("memo.m11")
        chunked = b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
        answers, _ = exchange(
            self.service.url,
            b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked +
            b"GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual([a[0] for a in answers], [200, 200])
        self.assertEqual(answers[0][2], subprocess.run(
            [MASS11, "text", os.path.join(SAMPLES, "memo.m11")], capture_output=True,
            timeout=60).stdout)

    def test_the_refused_request_is_logged_with_its_method_and_target(self):
        exchange(self.service.url, b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n")
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline:
            lines = [l for l in self.service.access_log() if l["status"] == 400]
            if lines:
                break
            time.sleep(0.02)
        self.assertEqual((lines[-1]["method"], lines[-1]["target"]), ("PUT", "/tika"))


class TikaClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--workers", "2")

    @classmethod
    def tearDownClass(cls):
        stopped = cls.service.stop()
        if stopped != 0:
            raise AssertionError("SIGTERM: exit status %r, not 0" % stopped)

    def command(self, *args):
        return subprocess.run([MASS11, *args], capture_output=True, timeout=60, check=True).stdout

    def test_rmeta_text_gives_content_and_metadata(self):
        r = tika_put(self.service.url, "/rmeta/text", sample("memo.m11"), name="memo.m11",
                     accept="application/json")
        self.assertEqual(r.status_code, 200)
        self.assertEqual(r.headers["Content-Type"], "application/json")
        documents = r.json()
        self.assertEqual(len(documents), 1)
        m = documents[0]
        self.assertEqual(m["X-TIKA:content"].encode(),
                         self.command("text", os.path.join(SAMPLES, "memo.m11")))
        self.assertEqual(m["resourceName"], "memo.m11")
        self.assertEqual(m["Content-Type"], "application/x-mass11")
        self.assertEqual(m["X-Mass11:filter"], "Mass 11")
        self.assertIn("mass11-filter", m["X-TIKA:Parsed-By"])

    def test_rmeta_variants(self):
        for path, content in (("/rmeta", "html"), ("/rmeta/html", "html"), ("/rmeta/xml", "html"),
                              ("/rmeta/text", "text"), ("/rmeta/ignore", None)):
            with self.subTest(path=path):
                r = tika_put(self.service.url, path, sample("tabs.m11"), name="tabs.m11")
                self.assertEqual(r.status_code, 200)
                m = r.json()[0]
                if content is None:
                    self.assertNotIn("X-TIKA:content", m)
                elif content == "html":
                    self.assertTrue(m["X-TIKA:content"].startswith("<!DOCTYPE html>"))
                else:
                    self.assertIn("Anchor chain", m["X-TIKA:content"])

    def test_tika_answers_as_accept_asks(self):
        for name in ("memo.m11", "tabs.m11", "charsets.m11", "long.m11", "marks.m11"):
            path = os.path.join(SAMPLES, name)
            with self.subTest(name=name):
                r = tika_put(self.service.url, "/tika", sample(name), accept="text/plain")
                self.assertEqual(r.status_code, 200)
                self.assertEqual(r.content, self.command("text", path))
                r = tika_put(self.service.url, "/tika", sample(name), name=name,
                             accept="text/html")
                self.assertEqual(r.status_code, 200)
                self.assertTrue(r.headers["Content-Type"].startswith("text/html"))
                self.assertEqual(r.content, self.command("html", path))
                # The page's own policy, and the same as the response's header.
                policy = re.search(rb'Content-Security-Policy" content="([^"]*)"', r.content)
                self.assertEqual(r.headers["Content-Security-Policy"].encode(), policy.group(1))
                for path_json in ("/tika/text", "/tika/json"):
                    j = tika_put(self.service.url, path_json, sample(name)).json()
                    self.assertEqual(j["X-TIKA:content"].encode(), self.command("text", path))
                j = tika_put(self.service.url, "/tika/html", sample(name), name=name).json()
                self.assertEqual(j["X-TIKA:content"].encode(), self.command("html", path))

    def test_meta_detect_version(self):
        r = tika_put(self.service.url, "/meta", sample("long.m11"), name="long.m11",
                     accept="application/json")
        self.assertEqual(r.status_code, 200)
        self.assertNotIn("X-TIKA:content", r.json())
        self.assertEqual(r.json()["resourceName"], "long.m11")
        r = tika_put(self.service.url, "/detect/stream", sample("memo.m11"))
        self.assertEqual(r.text.strip(), "application/x-mass11")
        r = tika_put(self.service.url, "/detect/stream", bytes(3000))
        self.assertEqual(r.text.strip(), "application/octet-stream")
        r = requests.get(self.service.url + "/version", timeout=TIMEOUT)
        self.assertTrue(r.text.startswith("mass11-filter "))
        r = requests.get(self.service.url + "/tika", timeout=TIMEOUT)
        self.assertEqual(r.status_code, 200)

    def formats(self):
        help_text = subprocess.run([MASS11, "--help"], capture_output=True, text=True,
                                   timeout=60).stdout
        return [f for f in ("text", "html", "md", "pandoc", "trace", "odt", "pdf", "docx",
                            "docx-pandoc", "epub") if re.search(r"^\s+%s\s" % f, help_text, re.M)]

    def test_convert_every_format_as_the_command_does(self):
        formats = self.formats()
        self.assertIn("text", formats)
        for fmt in formats:
            with self.subTest(format=fmt):
                r = tika_put(self.service.url, "/convert/" + fmt, sample("tabs.m11"),
                             name="tabs.m11")
                self.assertEqual(r.status_code, 200, r.text)
                if fmt in ("odt", "docx", "docx-pandoc", "epub"):
                    self.assertEqual(r.content[:2], b"PK")  # a package; its dates differ
                elif fmt == "pdf":
                    self.assertEqual(r.content[:5], b"%PDF-")
                else:
                    self.assertEqual(r.content, self.command(
                        fmt, os.path.join(SAMPLES, "tabs.m11")))
        r = tika_put(self.service.url, "/convert/text?layout=1&width=30", sample("tabs.m11"))
        self.assertEqual(r.content, self.command("text", "--layout", "--width", "30",
                                                 os.path.join(SAMPLES, "tabs.m11")))
        if "pdf" in formats:
            r = tika_put(self.service.url, "/convert/pdf?pdfa=1&lang=fr", sample("tabs.m11"))
            self.assertEqual(r.status_code, 200, r.text)
            self.assertIn(b"<pdfaid:part>2</pdfaid:part>", r.content)
            self.assertIn(b"<dc:language><rdf:Bag><rdf:li>fr</rdf:li>", r.content)
        r = tika_put(self.service.url, "/convert/text?page=2&page-lines=5", sample("long.m11"))
        self.assertEqual(r.content, self.command("text", "--page", "2", "--page-lines", "5",
                                                 os.path.join(SAMPLES, "long.m11")))

    def test_status_codes_and_headers(self):
        url = self.service.url
        cases = [
            ("PUT", "/tika", bytes(3000), {}, 415),           # no text: not a document
            ("PUT", "/tika", b"", {}, 415),
            ("PUT", "/tika", sample("memo.m11"), {"Accept": "image/png"}, 406),
            ("GET", "/rmeta/text", None, {}, 405),
            ("PUT", "/nowhere", b"x", {}, 404),
            ("PUT", "/convert/text?colour=red", sample("memo.m11"), {}, 400),
            # Every query is read by the service: a repeated option never reaches a worker.
            ("PUT", "/convert/text?" + "&".join(["layout=1"] * 257), sample("memo.m11"), {}, 400),
            ("PUT", "/convert/text?page=1&page=1", sample("memo.m11"), {}, 400),
            ("PUT", "/tika?page=abc", sample("memo.m11"), {}, 400),
            ("PUT", "/convert/text?a%0Ab=1", sample("memo.m11"), {}, 400),
            # A page the document does not have is not found; the document is fine.
            ("PUT", "/convert/text?page=99", sample("memo.m11"), {}, 404),
        ]
        if "odt" in self.formats():
            cases += [
                # 2^64 bytes: refused, not wrapped round to 0 and accepted.
                ("PUT", "/convert/odt?max-memory=17179869184G", sample("memo.m11"), {}, 400),
                # The client's own bound, too small for this document: its option, not the document.
                ("PUT", "/convert/odt?max-memory=1K", sample("memo.m11"), {}, 400),
            ]
        for method, path, body, headers, status in cases:
            with self.subTest(path=path, status=status):
                r = requests.request(method, url + path, data=body, headers=headers,
                                     timeout=TIMEOUT)
                self.assertEqual(r.status_code, status, r.text)
                self.assertEqual(r.headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(r.headers["Cache-Control"], "no-store")
                self.assertTrue(r.headers["Content-Type"].startswith("text/plain"))
                self.assertLess(len(r.content), 300)  # short plain error bodies
                self.assertEqual(r.text.count("\n"), 1)  # one line

    def test_conventions_a_client_of_the_interface_relies_on(self):
        url = self.service.url
        memo = sample("memo.m11")
        text = self.command("text", os.path.join(SAMPLES, "memo.m11"))
        # The name: from File-Name as well, and as RFC 6266 and 8187 write it.
        for headers, name in (
                ({"File-Name": "memo.m11"}, "memo.m11"),
                ({"Content-Disposition": 'attachment; filename="semi;colon.m11"'}, "semi;colon.m11"),
                ({"Content-Disposition": "attachment; filename*=ISO-8859-1''caf%E9.m11"},
                 "caf\u00e9.m11")):
            with self.subTest(headers=headers):
                m = requests.put(url + "/meta", data=memo, headers=headers, timeout=TIMEOUT).json()
                self.assertEqual(m["resourceName"], name)
                for key, value in m.items():
                    self.assertIsInstance(value, str, key)  # every value a string
        # The media type and the version alone, without a line end.
        self.assertEqual(tika_put(url, "/detect/stream", memo).text, "application/x-mass11")
        self.assertEqual(requests.get(url + "/version", timeout=TIMEOUT).text.count("\n"), 0)
        # HEAD: the head of GET, no body.
        r = requests.head(url + "/version", timeout=TIMEOUT)
        self.assertEqual(r.status_code, 200)
        self.assertEqual(int(r.headers["Content-Length"]),
                         len(requests.get(url + "/version", timeout=TIMEOUT).content))
        # A body after the head would be read as the next answer on the connection.
        with requests.Session() as session:
            for _ in range(3):
                self.assertEqual(session.head(url + "/status", timeout=TIMEOUT).status_code, 200)
                self.assertTrue(session.get(url + "/version", timeout=TIMEOUT).text.startswith(
                    "mass11-filter "))
        self.assertEqual(requests.head(url + "/tika", timeout=TIMEOUT).status_code, 200)
        self.assertEqual(requests.head(url + "/rmeta/text", timeout=TIMEOUT).status_code, 405)
        # Accept by its q-values, and ranges that name a family.
        for accept, kind in (("text/html;q=0.1, text/plain;q=0.9", "text/plain"),
                             ("text/plain;q=0, */*", "text/html"),
                             ("application/*", "application/json"),
                             ("text/*;q=0.5, application/json", "application/json")):
            with self.subTest(accept=accept):
                r = tika_put(url, "/tika", memo, accept=accept)
                self.assertEqual(r.status_code, 200)
                self.assertTrue(r.headers["Content-Type"].startswith(kind), r.headers)
                if kind == "text/plain":
                    self.assertEqual(r.content, text)

    def test_form_uploads(self):
        # multipart/form-data, as a browser's form or requests' files= send it.
        url, memo = self.service.url, sample("memo.m11")
        text = subprocess.run([MASS11, "text", os.path.join(SAMPLES, "memo.m11")],
                              capture_output=True, check=True).stdout
        files = {"file": ("memo.m11", memo, "application/octet-stream")}
        r = requests.post(url + "/tika/form", files=files, data={"note": "x"}, timeout=TIMEOUT,
                          headers={"Accept": "text/plain"})
        self.assertEqual((r.status_code, r.content), (200, text))
        r = requests.post(url + "/rmeta/form", files=files, timeout=TIMEOUT)
        self.assertEqual(r.status_code, 200)
        self.assertEqual(r.json()[0]["resourceName"], "memo.m11")
        self.assertIn("MEMORANDUM", r.json()[0]["X-TIKA:content"])
        r = requests.post(url + "/tika/form", data=memo, timeout=TIMEOUT,
                          headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(r.status_code, 415)
        r = requests.post(url + "/tika/form", data=b"--b\r\n", timeout=TIMEOUT,
                          headers={"Content-Type": "multipart/form-data; boundary=b"})
        self.assertEqual(r.status_code, 400)

    def test_text_xml_is_the_text_as_xhtml(self):
        import xml.dom.minidom
        url, memo = self.service.url, sample("memo.m11")
        text = subprocess.run([MASS11, "text", os.path.join(SAMPLES, "memo.m11")],
                              capture_output=True, check=True).stdout.decode()
        for accept in ("text/xml", "text/plain;q=0.2, text/xml;q=0.8"):
            with self.subTest(accept=accept):
                r = requests.put(url + "/tika", data=memo, timeout=TIMEOUT, headers={
                    "Accept": accept, "Content-Disposition": 'attachment; filename="a<&>.m11"'})
                self.assertEqual(r.status_code, 200)
                self.assertTrue(r.headers["Content-Type"].startswith("text/xml"), r.headers)
                page = xml.dom.minidom.parseString(r.content)
                self.assertEqual(page.documentElement.namespaceURI, "http://www.w3.org/1999/xhtml")
                paragraphs = ["".join(n.data for n in p.childNodes)
                              for p in page.getElementsByTagName("p")]
                self.assertEqual(paragraphs, text.split("\n")[:-1] if text.endswith("\n")
                                 else text.split("\n"))
                self.assertEqual(page.getElementsByTagName("title")[0].firstChild.data, "a<&>.m11")

    def test_the_fault_hook_is_not_armed(self):
        r = requests.put(self.service.url + "/tika", data=sample("memo.m11"),
                         headers={"X-Mass11-Test-Fault": "crash"}, timeout=TIMEOUT)
        self.assertEqual(r.status_code, 200)

    def test_metrics_count_requests_durations_and_bytes(self):
        # A service of its own: the shared one counts each request a moment
        # after its client has the answer, so an earlier test's last request
        # may not be counted yet when this one starts.
        service = Service("--workers", "2")
        try:
            before = service.metrics()
            for _ in range(3):
                tika_put(service.url, "/tika", sample("memo.m11"))
            key = '{endpoint="tika",code="200"}'
            # Likewise the third: the counts are read once it is in.
            deadline = time.monotonic() + SETTLE
            while True:
                after = service.metrics()
                counted = after.get("mass11_requests_total" + key, 0) - before.get(
                    "mass11_requests_total" + key, 0)
                if counted >= 3 or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            self.assertEqual(after["mass11_requests_total" + key] -
                             before.get("mass11_requests_total" + key, 0), 3)
            count = 'mass11_request_duration_seconds_count{endpoint="tika"}'
            self.assertEqual(after[count] - before.get(count, 0), 3)
            self.assertEqual(
                after['mass11_request_duration_seconds_bucket{endpoint="tika",le="+Inf"}'],
                after[count])
            self.assertGreaterEqual(after["mass11_received_bytes_total"] -
                                    before["mass11_received_bytes_total"],
                                    3 * len(sample("memo.m11")))
            self.assertGreater(after["mass11_sent_bytes_total"], before["mass11_sent_bytes_total"])
            self.assertEqual(after["mass11_workers"], 2)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_every_request_is_one_log_line(self):
        before = len(self.service.access_log())
        for _ in range(3):
            requests.get(self.service.url + "/version", timeout=TIMEOUT)
        # Each line is written once its answer has gone: soon after the client has it.
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and len(self.service.access_log()) < before + 3:
            time.sleep(0.02)
        lines = self.service.access_log()[before:]
        self.assertEqual([l["endpoint"] for l in lines], ["version"] * 3)
        self.assertEqual(lines[0]["status"], 200)


class Faults(unittest.TestCase):
    """Each fault ends at most its worker; the next requests are answered."""

    @classmethod
    def setUpClass(cls):
        # The conversion deadline ends a hung worker; no sample comes near it,
        # however loaded the machine.
        cls.service = Service("--workers", "2", "--conversion-timeout", "10",
                              "--max-body", "64K", "--read-timeout", "2",
                              "--worker-memory", "512M",
                              env={"MASS11_SERVE_TEST_FAULTS": "1"})

    @classmethod
    def tearDownClass(cls):
        stopped = cls.service.stop()
        if stopped != 0:
            raise AssertionError("SIGTERM: exit status %r, not 0" % stopped)

    def assertServes(self):
        for name in ("memo.m11", "tabs.m11", "long.m11", "charsets.m11"):
            r = tika_put(self.service.url, "/tika", sample(name))
            self.assertEqual(r.status_code, 200)
            self.assertEqual(r.content, subprocess.run(
                [MASS11, "text", os.path.join(SAMPLES, name)], capture_output=True,
                timeout=60).stdout)
        # Both workers are there again (one may be being started: pid -1 until then).
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and any(
                w["pid"] <= 0 for w in self.service.workers()):
            time.sleep(0.02)
        workers = self.service.workers()
        self.assertEqual(len(workers), 2)
        for w in workers:
            self.assertGreater(w["pid"], 0)
            os.kill(w["pid"], 0)  # alive

    def fault(self, kind):
        return requests.put(self.service.url + "/tika", data=sample("memo.m11"),
                            headers={"X-Mass11-Test-Fault": kind}, timeout=TIMEOUT)

    def restarts(self, cause):
        return self.service.metrics().get('mass11_worker_restarts_total{cause="%s"}' % cause, 0)

    def test_a_crash(self):
        before = self.restarts("crash")
        r = self.fault("crash")
        self.assertEqual(r.status_code, 500)
        self.assertIn("ended", r.text)
        self.assertServes()
        self.assertEqual(self.restarts("crash"), before + 1)

    def test_a_conversion_that_never_ends(self):
        before = self.restarts("timeout")
        # The service's deadline answers, not the client's (which would raise).
        r = self.fault("hang")
        self.assertEqual(r.status_code, 504)
        self.assertServes()
        self.assertEqual(self.restarts("timeout"), before + 1)

    def test_memory_blow_up(self):
        if "MASS11_SANITIZED" in os.environ:
            self.skipTest("the sanitizers' own address space leaves no room for a limit")
        before = self.restarts("memory")
        r = self.fault("memory")
        self.assertEqual(r.status_code, 500)
        self.assertIn("memory", r.text)
        self.assertServes()
        self.assertEqual(self.restarts("memory"), before + 1)

    def test_a_worker_killed(self):
        before = self.restarts("killed")
        victim = self.service.workers()[0]["pid"]
        os.kill(victim, signal.SIGKILL)
        # kill() returns before the worker has ended; until it has (its files
        # closed: a zombie, or reaped already) the service cannot see it has,
        # and a request given to it meets a worker ending under it.
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and not ended(victim):
            time.sleep(0.01)
        self.assertTrue(ended(victim))
        self.assertServes()
        # An idle worker's end is seen within a second; a request that meets it first sees it too.
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and victim in [w["pid"] for w in self.service.workers()]:
            time.sleep(0.05)
        self.assertNotIn(victim, [w["pid"] for w in self.service.workers()])
        self.assertServes()
        self.assertEqual(self.restarts("killed"), before + 1)

    def test_repeated_options_never_reach_a_worker(self):
        import threading
        before = {c: self.restarts(c) for c in ("crash", "killed", "memory", "timeout")}
        target = self.service.url + "/convert/text?" + "&".join(["layout=1"] * 257)
        statuses = []

        def client():
            with requests.Session() as session:
                for _ in range(25):
                    statuses.append(session.put(target, data=sample("memo.m11"),
                                                timeout=TIMEOUT).status_code)

        clients = [threading.Thread(target=client) for _ in range(4)]
        for t in clients:
            t.start()
        for t in clients:
            t.join(timeout=SETTLE)
        self.assertEqual(statuses, [400] * 100)
        self.assertEqual({c: self.restarts(c) for c in before}, before)
        self.assertServes()

    def test_a_body_over_the_limit(self):
        key = 'mass11_requests_total{endpoint="tika",code="413"}'  # refused on its headers
        before = self.service.metrics().get(key, 0)
        r = requests.put(self.service.url + "/tika", data=bytes(65 * 1024), timeout=TIMEOUT)
        self.assertEqual(r.status_code, 413)
        self.assertServes()
        # Counted once the answer has gone, a moment after the client has it.
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline and self.service.metrics().get(key, 0) < before + 1:
            time.sleep(0.02)
        self.assertEqual(self.service.metrics().get(key, 0), before + 1)

    def test_a_client_that_sends_a_byte_a_second(self):
        key = 'mass11_requests_total{endpoint="unread",code="408"}'
        before = self.service.metrics().get(key, 0)
        host, port = self.service.url[7:].split(":")
        request = b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
        closed = False
        sent = 0
        with socket.create_connection((host, int(port)), timeout=5) as s:
            for byte in request:  # at most len(request) seconds
                try:
                    s.sendall(bytes([byte]))
                    sent += 1
                    s.settimeout(1)
                    if s.recv(1) == b"":
                        closed = True
                        break
                except socket.timeout:
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
        # Cut by the read timeout (2 s) before the request was whole, the 408
        # counted below; the bytes sent, not the seconds, say so on any machine.
        self.assertTrue(closed)
        self.assertLess(sent, len(request) // 2)
        self.assertServes()
        self.assertEqual(self.service.metrics().get(key, 0), before + 1)


class Bounds(unittest.TestCase):
    def test_a_token_is_needed_beyond_loopback(self):
        r = subprocess.run([MASS11, "serve", "--listen", "0.0.0.0:0"], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--token-file", r.stderr)

    def test_listen_addresses(self):
        for address, status in (("nonsense", 2), ("127.0.0.1:99999", 2), ("[::1]x", 2)):
            with self.subTest(address=address):
                r = subprocess.run([MASS11, "serve", "--listen", address], capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(r.returncode, status)
                self.assertIn("--listen", r.stderr)
        service = Service("--workers", "1")  # the address given as 127.0.0.1:0
        self.assertEqual(service.stop(), 0)

    def test_the_drain_has_a_deadline(self):
        service = Service("--workers", "1", "--drain-seconds", "1", "--conversion-timeout", "30",
                          env={"MASS11_SERVE_TEST_FAULTS": "1"})
        import threading
        outcome = []

        def hang():
            try:
                outcome.append(requests.put(service.url + "/tika", data=sample("memo.m11"),
                                            headers={"X-Mass11-Test-Fault": "hang"},
                                            timeout=TIMEOUT).status_code)
            except requests.exceptions.ConnectionError:
                outcome.append("cut")

        t = threading.Thread(target=hang)
        t.start()
        service.until_busy()
        worker = service.workers()[0]["pid"]
        started = time.monotonic()
        self.assertEqual(service.stop(), 0)
        # Ended by the drain's deadline (1 s), not by the conversion's (30 s),
        # which is the other way this stop could end.
        self.assertLess(time.monotonic() - started, 25)
        t.join(timeout=TIMEOUT)
        self.assertEqual(outcome, ["cut"])  # in flight past the drain time: cut, said in a message
        self.assertIn("still open when the drain time ran out", service.messages())
        with self.assertRaises(ProcessLookupError):  # the hung worker is gone too
            os.kill(worker, 0)

    def test_an_idle_connection_is_closed(self):
        service = Service("--workers", "1", "--idle-timeout", "0.5")
        try:
            host, port = service.url[7:].split(":")
            with socket.create_connection((host, int(port)), timeout=5) as raw:
                raw.sendall(b"GET /version HTTP/1.1\r\nHost: x\r\n\r\n")
                # Kept alive, the connection would stay open past this bound
                # (recv raises); closed once idle (0.5 s), it ends well inside it.
                raw.settimeout(SETTLE)
                answer = b""
                while True:  # the answer, then the close once idle
                    piece = raw.recv(4096)
                    if not piece:
                        break
                    answer += piece
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "))
        finally:
            self.assertEqual(service.stop(), 0)

    def test_the_token(self):
        with tempfile.NamedTemporaryFile("w", suffix=".token") as token:
            token.write("s3cret-token\n")
            token.flush()
            service = Service("--workers", "1", "--token-file", token.name)
            try:
                r = tika_put(service.url, "/tika", sample("memo.m11"))
                self.assertEqual(r.status_code, 401)
                self.assertEqual(r.headers["WWW-Authenticate"], 'Bearer realm="mass11"')
                r = requests.put(service.url + "/tika", data=sample("memo.m11"),
                                 headers={"Authorization": "Bearer s3cret-token"},
                                 timeout=TIMEOUT)
                self.assertEqual(r.status_code, 200)
                # The scheme in any case; without the token no path tells whether it exists.
                r = requests.put(service.url + "/tika", data=sample("memo.m11"),
                                 headers={"Authorization": "bearer s3cret-token"},
                                 timeout=TIMEOUT)
                self.assertEqual(r.status_code, 200)
                for path in ("/convert/text", "/convert/nope", "/nowhere", "/metrics"):
                    self.assertEqual(requests.put(service.url + path, data=b"x",
                                                  timeout=TIMEOUT).status_code, 401, path)
                answers, _ = exchange(service.url, b"PUT /tika HTTP/1.1\r\nHost: x\r\n"
                                      b"Content-Length: 999999999999\r\n\r\n")
                self.assertEqual([a[0] for a in answers], [401])  # not 413: the token first
                # Refused on its headers, before any of its body is sent.
                host, port = service.url[7:].split(":")
                for head in (b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n",
                             b"PUT /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n"
                             b"Authorization: Bearer s3cret-token\r\n"):
                    with socket.create_connection((host, int(port)), timeout=5) as raw:
                        raw.sendall(head + b"\r\n")
                        raw.settimeout(5)
                        answer = raw.recv(4096)
                    self.assertRegex(answer, rb"^HTTP/1.1 40[14] ")
            finally:
                self.assertEqual(service.stop(), 0)

    def test_connections_beyond_the_limit(self):
        service = Service("--workers", "1", "--max-connections", "2", "--idle-timeout", "10")
        try:
            host, port = service.url[7:].split(":")
            held = [socket.create_connection((host, int(port)), timeout=5) for _ in range(2)]
            time.sleep(0.5)  # both are taken (the service accepts at once)
            with socket.create_connection((host, int(port)), timeout=5) as extra:
                extra.settimeout(5)
                answer = b""
                while True:
                    piece = extra.recv(4096)
                    if not piece:
                        break
                    answer += piece
            for s in held:
                s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
            self.assertIn(b"X-Content-Type-Options: nosniff", answer)
            deadline = time.monotonic() + SETTLE
            while time.monotonic() < deadline:
                try:
                    if tika_put(service.url, "/tika", sample("memo.m11")).status_code == 200:
                        break
                except requests.exceptions.ConnectionError:
                    time.sleep(0.05)
            self.assertEqual(tika_put(service.url, "/tika", sample("memo.m11")).status_code, 200)
            self.assertGreaterEqual(service.metrics()["mass11_refused_connections_total"], 1)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_saturation_is_a_clean_503(self):
        # The hung conversion must still be running when the second arrives:
        # a deadline no loaded machine spends between the two.
        service = Service("--workers", "1", "--queue", "0", "--conversion-timeout", "12",
                          env={"MASS11_SERVE_TEST_FAULTS": "1"})
        try:
            # The one worker hangs; a second conversion finds no room.
            import threading
            hung = []
            t = threading.Thread(target=lambda: hung.append(requests.put(
                service.url + "/tika", data=sample("memo.m11"),
                headers={"X-Mass11-Test-Fault": "hang"}, timeout=TIMEOUT)))
            t.start()
            service.until_busy()
            r = tika_put(service.url, "/tika", sample("memo.m11"))
            self.assertEqual(r.status_code, 503)
            self.assertEqual(r.headers["Retry-After"], "1")
            t.join(timeout=SETTLE)
            self.assertEqual(hung[0].status_code, 504)
            self.assertEqual(tika_put(service.url, "/tika", sample("memo.m11")).status_code, 200)
        finally:
            self.assertEqual(service.stop(), 0)


class Operations(unittest.TestCase):
    """Signals, flag values, a conversion's children and files, refusals."""

    def test_settings_that_cannot_be_served_exit_2_with_a_message(self):
        folder = tempfile.mkdtemp(prefix="mass11-serve-flags-")
        atexit.register(shutil.rmtree, folder, True)
        for args, says in ((["--token-file", folder], "--token-file"),
                           (["--token-file", "/dev/null"], "token file"),
                           (["--token-file", os.path.join(folder, "none")], "token file"),
                           (["--worker-memory", "1K"], "--worker-memory"),
                           (["--max-body", "0"], "--max-body"),
                           (["--module", folder], "module")):
            with self.subTest(args=args):
                r = subprocess.run([MASS11, "serve", "--listen", "127.0.0.1:0", "--workers", "1",
                                    *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
                self.assertNotIn("terminate", r.stderr)

    def test_sighup_drains_as_sigterm(self):
        import threading
        service = Service("--workers", "1", "--conversion-timeout", "2",
                          env={"MASS11_SERVE_TEST_FAULTS": "1"})
        outcome = []
        t = threading.Thread(target=lambda: outcome.append(requests.put(
            service.url + "/tika", data=sample("memo.m11"),
            headers={"X-Mass11-Test-Fault": "hang"}, timeout=TIMEOUT).status_code))
        t.start()
        service.until_busy()
        service.process.send_signal(signal.SIGHUP)
        t.join(timeout=TIMEOUT)
        self.assertEqual(outcome, [504])  # answered by its deadline, not cut
        self.assertEqual(service.stop(), 0)
        self.assertIn("draining", service.messages())
        self.assertEqual([l["status"] for l in service.access_log() if l["endpoint"] == "tika"],
                         [504])

    def test_a_conversions_children_and_files_end_with_it(self):
        tmp = tempfile.mkdtemp(prefix="mass11-serve-tmp-")
        atexit.register(shutil.rmtree, tmp, True)
        service = Service("--workers", "1", "--conversion-timeout", "3",
                          env={"MASS11_SERVE_TEST_FAULTS": "1", "TMPDIR": tmp})
        try:
            import threading
            outcome = []
            t = threading.Thread(target=lambda: outcome.append(requests.put(
                service.url + "/tika", data=sample("memo.m11"),
                headers={"X-Mass11-Test-Fault": "orphan"}, timeout=TIMEOUT).status_code))
            t.start()
            left = []
            deadline = time.monotonic() + SETTLE
            while time.monotonic() < deadline and not left:
                left = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files]
                time.sleep(0.02)
            self.assertEqual(len(left), 1)
            child = int(os.path.basename(left[0]).split("-")[1])
            self.assertFalse(ended(child))
            # Private to the service: the file, and every folder from TMPDIR down to it.
            self.assertEqual(os.stat(left[0]).st_mode & 0o777, 0o600)
            folder = os.path.dirname(left[0])
            while folder != tmp:
                self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
                folder = os.path.dirname(folder)
            t.join(timeout=TIMEOUT)
            self.assertEqual(outcome, [504])
            # The worker's child ended with it, its file with its folder.
            deadline = time.monotonic() + SETTLE
            while time.monotonic() < deadline and not ended(child):
                time.sleep(0.02)
            self.assertTrue(ended(child))
            self.assertFalse(os.path.exists(left[0]))
            self.assertEqual(tika_put(service.url, "/tika", sample("memo.m11")).status_code, 200)
            # A conversion through pandoc that ends well leaves nothing behind either.
            if shutil.which("pandoc"):
                r = tika_put(service.url, "/convert/docx-pandoc", sample("tabs.m11"))
                self.assertEqual(r.status_code, 200, r.text)
                self.assertEqual([f for _, _, files in os.walk(tmp) for f in files], [])
        finally:
            self.assertEqual(service.stop(), 0)
        self.assertEqual(os.listdir(tmp), [])  # the service's folder goes when it stops

    def test_a_conversion_that_will_be_refused_is_refused_before_its_body(self):
        # One worker, no queue: while it hangs, a second conversion has no room,
        # and is told so on its headers, with no byte of its body sent.
        import threading
        service = Service("--workers", "1", "--queue", "0", "--conversion-timeout", "12",
                          env={"MASS11_SERVE_TEST_FAULTS": "1"})
        try:
            t = threading.Thread(target=lambda: requests.put(
                service.url + "/tika", data=sample("memo.m11"),
                headers={"X-Mass11-Test-Fault": "hang"}, timeout=TIMEOUT))
            t.start()
            service.until_busy()
            answers, closed = exchange(
                service.url, b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 30000000\r\n\r\n")
            self.assertEqual([a[0] for a in answers], [503])
            self.assertEqual(answers[0][1]["retry-after"], "1")
            self.assertTrue(closed)
            t.join(timeout=SETTLE)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_an_answer_not_taken_is_counted_as_not_delivered(self):
        # Six pipelined traces of 1.7 MB to a client that never reads: the
        # kernel takes a few MB, then the write waits until --read-timeout
        # cuts it. The log and /metrics say what went, not what was meant to.
        service = Service("--workers", "1", "--read-timeout", "1")
        try:
            body = sample("long.m11")
            one = b"PUT /convert/trace HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(
                body) + body
            host, port = service.url[7:].split(":")
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(SETTLE)
            s.connect((host, int(port)))
            s.sendall(one * 6)
            deadline = time.monotonic() + SETTLE
            while time.monotonic() < deadline and not any(
                    l.get("delivered") is False for l in service.access_log()):
                time.sleep(0.05)
            s.close()
            lines = [l for l in service.access_log() if l["endpoint"] == "convert/trace"]
            cut = [l for l in lines if l.get("delivered") is False]
            self.assertEqual(len(cut), 1, lines)
            self.assertLess(len(lines), 6)  # what came after the cut was never answered
            whole = len(subprocess.run([MASS11, "trace", os.path.join(SAMPLES, "long.m11")],
                                       capture_output=True, timeout=60).stdout)
            self.assertLess(cut[0]["bytes_out"], whole)
            for l in lines:
                if l is not cut[0]:
                    self.assertEqual(l["bytes_out"], whole)
            m = service.metrics()
            self.assertEqual(m['mass11_undelivered_answers_total{endpoint="convert/trace",code="200"}'],
                             1)
            self.assertEqual(m.get('mass11_requests_total{endpoint="convert/trace",code="200"}', 0),
                             len(lines) - 1)
            self.assertEqual(m["mass11_sent_bytes_total"],
                             sum(l["bytes_out"] for l in service.access_log()
                                 if l["endpoint"] != "metrics"))
        finally:
            self.assertEqual(service.stop(), 0)

    def test_one_deadline_covers_a_request_queue_included(self):
        # One worker, hanging; conversions queued behind it; a good one asked
        # last waits no longer than --request-timeout, then 503 with Retry-After.
        import threading
        service = Service("--workers", "1", "--queue", "8", "--conversion-timeout", "30",
                          "--request-timeout", "2", env={"MASS11_SERVE_TEST_FAULTS": "1"})
        try:
            hung = []
            threads = [threading.Thread(target=lambda: hung.append(requests.put(
                service.url + "/tika", data=sample("memo.m11"),
                headers={"X-Mass11-Test-Fault": "hang"}, timeout=TIMEOUT).status_code))
                for _ in range(3)]
            for t in threads:
                t.start()
            service.until_busy()
            started = time.monotonic()
            r = tika_put(service.url, "/tika", sample("memo.m11"))
            waited = time.monotonic() - started
            # Served once the hung ones are cut at their deadlines, or cut at its
            # own: either way within about 2 s, never the hung one's 30 s.
            self.assertIn(r.status_code, (200, 503), r.text)
            if r.status_code == 503:
                self.assertEqual(r.headers["Retry-After"], "1")
                self.assertIn("deadline", r.text)
            self.assertLess(waited, 12)
            for t in threads:
                t.join(timeout=SETTLE)
            self.assertEqual(hung, [503, 503, 503])  # the hung one too, at its deadline
            # The hung worker was cut at the first request's deadline; the next is served.
            self.assertEqual(tika_put(service.url, "/tika", sample("memo.m11")).status_code, 200)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_slow_headers_hold_no_slot_for_long_nor_every_slot(self):
        # Sockets from one address that send a request line and one header,
        # then nothing: at most --max-per-address of them are taken, each cut
        # at --header-timeout (408), and a client from another address is
        # served meanwhile, though they are as many as --max-connections.
        service = Service("--workers", "1", "--max-connections", "8", "--max-per-address", "4",
                          "--header-timeout", "1", "--read-timeout", "30")
        try:
            host, port = service.url[7:].split(":")
            slow = []
            for _ in range(8):
                s = socket.create_connection((host, int(port)), timeout=SETTLE)
                s.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\n")
                slow.append(s)
            time.sleep(0.3)
            other = socket.create_connection((host, int(port)), timeout=SETTLE,
                                             source_address=("127.0.0.2", 0))
            body = sample("memo.m11")
            other.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(body) + body)
            answer = b""
            while True:
                piece = other.recv(65536)
                if not piece:
                    break
                answer += piece
            other.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])
            started = time.monotonic()
            ends = []
            for s in slow:
                got = b""
                try:
                    while True:
                        piece = s.recv(4096)
                        if not piece:
                            break
                        got += piece
                except ConnectionResetError:
                    pass
                ends.append(got[:12])
                s.close()
            # Four refused at once with 503; four cut by the header deadline
            # (1 s), long before the read timeout (30 s).
            self.assertEqual(sorted(ends), [b""] * 4 + [b"HTTP/1.1 503"] * 4)
            self.assertLess(time.monotonic() - started, 20)
            key = 'mass11_requests_total{endpoint="unread",code="408"}'
            deadline = time.monotonic() + SETTLE
            while time.monotonic() < deadline and service.metrics().get(key, 0) < 4:
                time.sleep(0.05)
            self.assertEqual(service.metrics().get(key, 0), 4)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_a_descriptor_limit_lowers_the_connections_and_every_refusal_is_answered(self):
        service = Service("--workers", "2", descriptors=128)
        try:
            found = re.search(r"--max-connections lowered to (\d+)", service.messages())
            self.assertIsNotNone(found, service.messages())
            most = int(found.group(1))
            self.assertLess(most, 128)
            host, port = service.url[7:].split(":")
            refused = 0
            # Fewer refusals than the service lingers over at once, and more:
            # those beyond are answered without the linger, never just closed.
            for extra in (40, 150):
                with self.subTest(extra=extra):
                    sockets = [socket.create_connection((host, int(port)), timeout=SETTLE)
                               for _ in range(most + extra)]
                    for s in sockets:
                        s.sendall(b"GET /version HTTP/1.1\r\nHost: x\r\n\r\n")
                    answers = answers_of(sockets, SETTLE)
                    for s in sockets:
                        s.close()
                    statuses = sorted(answers.values())
                    self.assertEqual(len(answers), len(sockets))  # none left without an answer
                    self.assertEqual(statuses.count(b"HTTP/1.1 200"), most)
                    self.assertEqual(statuses.count(b"HTTP/1.1 503"), extra)
                    refused += extra
                    deadline = time.monotonic() + SETTLE
                    while time.monotonic() < deadline:
                        try:
                            if service.metrics()["mass11_refused_connections_total"] >= refused:
                                break
                        except (requests.exceptions.ConnectionError, KeyError):
                            pass
                        time.sleep(0.1)
                    self.assertEqual(service.metrics()["mass11_refused_connections_total"],
                                     refused)
            self.assertEqual(tika_put(service.url, "/tika", sample("memo.m11")).status_code, 200)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_refused_connections_see_their_503(self):
        # Clients over the connection limit that send a body: each reads the
        # 503 (with the headers every answer has), none a reset.
        service = Service("--workers", "1", "--max-connections", "2", "--idle-timeout", "20")
        try:
            host, port = service.url[7:].split(":")
            held = [socket.create_connection((host, int(port)), timeout=5) for _ in range(2)]
            time.sleep(0.5)
            body = bytes(1 << 20)
            for _ in range(8):
                answers, closed = exchange(
                    service.url, b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                    % len(body) + body)
                self.assertEqual([a[0] for a in answers], [503])
                self.assertEqual(answers[0][1]["cache-control"], "no-store")
                self.assertEqual(answers[0][1]["retry-after"], "1")
            for s in held:
                s.close()
        finally:
            self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)  # then test names, if any
