"""Takes sent where --server or DICTATE_SERVER says: the built dictate, the virtual microphone and a scripted
server of the widespread transcription API on port 4999, in a private network (and, for https, a private
mount namespace that trusts a certificate made for the test) when the tests run as root."""

import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import unittest

from support.driver import DictateCase, finish, start_dictate
from support.harness import PROMPT, binary, private_network
from support.isolation import can_mount
from support.scripted_server import Reply, ScriptedServer, text_reply

API = "/v1/audio/transcriptions"
KEY = "sk-e2e-7d41b0c9"


def error_reply(status, message):
    return Reply(json.dumps({"error": {"message": message, "type": "invalid_request_error", "code": None}}),
                 status=status)


class ServerAddress(DictateCase):
    def start_with(self, args=(), **variables):
        proc = start_dictate(self.scratch, dict(self.mic.env, **variables), args)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.mic.wait_for_recorder()
        return proc

    def file(self, wav):
        with open(os.path.join(self.scratch.wav_dir, wav), "rb") as f:
            return f.read()

    def fields(self, request):
        """The form's parts by name: (filename or None, content)."""
        found = {}
        for headers, content in request.parts():
            disposition = dict(item.strip().partition("=")[::2] for item in
                               headers["content-disposition"].split(";")[1:])
            found[disposition["name"].strip('"')] = (disposition.get("filename", "").strip('"') or None, content)
        return found

    def assert_key_never_shown(self, err):
        self.assertNotIn(KEY.encode(), err)
        self.assertIn(b"> Authorization: (left out)\n", err)

    def test_the_widespread_api_gets_its_form_and_key_and_its_error_is_one_line(self):
        # A proxy in the environment that leads nowhere: a server on this machine is reached directly.
        nowhere = "http://127.0.0.1:9"
        with ScriptedServer([text_reply("Hello there."), error_reply(401, "Incorrect API key provided")],
                            default=text_reply("the last take")) as server:
            proc = self.start_with(["--model", "small.en"], DICTATE_SERVER="http://localhost:4999" + API,
                                   DICTATE_API_KEY=KEY, http_proxy=nowhere, all_proxy=nowhere)
            self.take(proc, lambda: len(self.scratch.transcripts()) == 1)
            self.take(proc, lambda: server.count() == 2)
            status, out, err = finish(proc)
        self.assertEqual(status, 0, err)
        wavs = self.scratch.wavs()
        self.assertEqual(out, PROMPT + b"output_path: C:/Whisper/" + wavs[0].encode() + b"\nHello there.\n" +
                         PROMPT + b"output_path: C:/Whisper/" + wavs[1].encode() + b"\n" +
                         PROMPT + b"output_path: C:/Whisper/" + wavs[2].encode() + b"\nthe last take\n")

        # The health of the server is asked at its root, once a take; it offers no streams here.
        self.assertEqual(server.health_checks, 3)
        self.assertEqual(len(server.requests), 3)
        for request, wav in zip(server.requests, wavs):
            self.assertEqual(request.request_line, f"POST {API} HTTP/1.1")
            self.assertEqual(request.headers["authorization"], "Bearer " + KEY)
            self.assertEqual(self.fields(request), {"file": (wav, self.file(wav)), "model": (None, b"small.en"),
                                                    "response_format": (None, b"json")})

        # Nothing plays into the microphone here, so the takes are told silent too.
        lines = [l for l in err.decode().splitlines() if l.startswith("dictate: ") and " is silent: " not in l]
        self.assertEqual(lines, ["dictate: could not get the text of this take: the transcription server at "
                                 "localhost:4999 answered 401 Unauthorized: Incorrect API key provided; the "
                                 "recording is kept at C:/Whisper/" + wavs[1]])
        self.assert_key_never_shown(err)

    def test_a_streaming_server_of_the_api_gets_the_same_form_as_the_take_records(self):
        with ScriptedServer([text_reply("streamed words")], default=Reply(hang_up=True),
                            streaming=True) as server:
            proc = self.start_with(["--server", "http://127.0.0.1:4999" + API], DICTATE_API_KEY=KEY)
            self.take(proc, lambda: len(self.scratch.transcripts()) == 1)
            status, out, err = finish(proc)
        self.assertEqual(status, 0, err)
        self.assertIn(b"\nstreamed words\n" + PROMPT, out)
        streamed = server.requests[0]
        self.assertTrue(streamed.chunked)
        self.assertEqual(streamed.request_line, f"POST {API} HTTP/1.1")
        self.assertEqual(streamed.headers["authorization"], "Bearer " + KEY)
        fields = self.fields(streamed)
        self.assertEqual(sorted(fields), ["file", "model", "response_format"])
        self.assertEqual(fields["file"][0], self.scratch.wavs()[0])
        self.assertEqual(fields["model"], (None, b"whisper-1"))
        self.assertEqual(fields["response_format"], (None, b"json"))
        self.assert_key_never_shown(err)

    def test_another_host_goes_through_the_proxy_and_plain_http_to_it_is_told(self):
        # The scripted server stands in for the proxy: no network is needed to see what dictate asks of it.
        proxy = "http://someone:proxy-secret@127.0.0.1:4999"
        elsewhere = "http://192.0.2.10:8000"  # an address kept for documentation, never a real host
        with ScriptedServer([Reply(b"{}", status=404), text_reply("through the proxy")],
                            default=Reply(hang_up=True)) as server:
            proc = self.start_with(["--server", elsewhere + API], DICTATE_API_KEY=KEY, http_proxy=proxy,
                                   no_proxy="", NO_PROXY="")
            status, out, err = finish(proc)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.endswith(b"\nthrough the proxy\n"), out)
        self.assertEqual([r.request_line for r in server.requests],
                         [f"GET {elsewhere}/health HTTP/1.1", f"POST {elsewhere}{API} HTTP/1.1"])
        told = [l for l in err.decode().splitlines() if "unencrypted" in l]
        self.assertEqual(told, ["dictate: the transcription server at 192.0.2.10:8000 is not on this machine and "
                                "is reached by http://, not https://: the takes and DICTATE_API_KEY travel to it "
                                "unencrypted"])
        # Neither the key nor the proxy's password, as written or as the proxy is sent it.
        self.assertEqual(server.requests[1].headers["proxy-authorization"],
                         "Basic " + base64.b64encode(b"someone:proxy-secret").decode())
        for secret in (KEY, "proxy-secret", base64.b64encode(b"someone:proxy-secret").decode()):
            self.assertNotIn(secret.encode(), err)
        self.assertIn(b"> Proxy-Authorization: (left out)\n", err)

    def test_https_reaches_a_server_whose_certificate_is_trusted_and_refuses_one_that_is_not(self):
        if not can_mount():
            self.skipTest("needs a private mount namespace (run as root with unshare available) to trust a "
                          "certificate made for the test")
        if shutil.which("openssl") is None:
            self.skipTest("needs openssl to make the test's certificate")
        cert, key = (os.path.join(self.scratch.path, name) for name in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", key,
                        "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        with ScriptedServer([], default=text_reply("over https"), tls=tls) as server:
            # Not yet trusted: the take gets no text, told in one line, and nothing reaches the server.
            proc = self.start_with(["--server", "https://127.0.0.1:4999" + API])
            status, out, err = finish(proc)
            self.assertEqual((status, server.count()), (0, 0), err)
            lines = [l for l in err.decode().splitlines() if l.startswith("dictate: ") and " is silent: " not in l]
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("the transcription server at 127.0.0.1:4999 failed (SSL certificate problem", lines[0])

            # Trusted in this namespace only: the system's bundle replaced by the test's certificate.
            bundle = "/etc/ssl/certs/ca-certificates.crt"
            subprocess.run(["mount", "--bind", cert, bundle], check=True)
            self.addCleanup(subprocess.run, ["umount", bundle], check=False)
            proc = self.start_with(["--server", "https://127.0.0.1:4999" + API])
            status, out, err = finish(proc)
            self.assertEqual((status, server.count()), (0, 1), err)
        self.assertTrue(out.endswith(b"\nover https\n"), out)
        self.assertEqual(server.requests[0].request_line, f"POST {API} HTTP/1.1")

    def test_an_address_that_cant_be_used_exits_2_with_one_line_and_records_nothing(self):
        for args, variables in ((["--server", "ftp://speech.example/"], {}),
                                ([], {"DICTATE_SERVER": "localhost:4999" + API})):
            with self.subTest(args=args, variables=variables):
                done = subprocess.run([binary("dictate"), *args], cwd=self.scratch.path,
                                      env=dict(self.mic.env, **variables), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
                (line,) = done.stderr.decode().splitlines()
                self.assertRegex(line, r"^dictate: (--server|DICTATE_SERVER) '.*' can't be used: ")
        self.assertEqual(self.scratch.wavs() + self.scratch.journals(), [])


if __name__ == "__main__":
    private_network(sys.argv, mounts=True)
    unittest.main()
