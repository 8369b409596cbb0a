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
from support.harness import private_network
from support.isolation import can_mount
from support.scripted_server import Reply, ScriptedServer, text_reply

API = "/v1/audio/transcriptions"
KEY = "sk-e2e-7d41b0c9"


class ServerAddress(DictateCase):
    def start_with(self, args, **variables):
        proc = start_dictate(self.scratch, dict(self.mic.env, **variables), args)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.mic.wait_for_recorder()
        return proc

    def messages(self, err):
        """The program's lines but those about silent takes: nothing plays into the microphone here."""
        return [l for l in err.decode().splitlines() if l.startswith("dictate: ") and " is silent: " not in l]

    def test_the_widespread_api_gets_its_form_and_key_and_its_error_is_one_line(self):
        # A proxy that leads nowhere: a server on this machine is reached directly.
        nowhere = "http://127.0.0.1:9"
        refusal = {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}}
        with ScriptedServer([Reply(json.dumps(refusal), status=401), text_reply("Hello there.")]) as server:
            proc = self.start_with(["--model", "small.en"], DICTATE_SERVER="http://localhost:4999" + API,
                                   DICTATE_API_KEY=KEY, http_proxy=nowhere, all_proxy=nowhere)
            self.take(proc, lambda: server.count() == 1)
            status, out, err = finish(proc)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.endswith(b"\nHello there.\n"), out)
        wavs = self.scratch.wavs()
        self.assertEqual(server.health_checks, 2)  # asked at the server's root, once a take
        for request, wav in zip(server.requests, wavs):
            self.assertEqual(request.request_line, f"POST {API} HTTP/1.1")
            self.assertEqual(request.headers["authorization"], "Bearer " + KEY)
            parts = request.parts()
            self.assertEqual(len(parts), 3)
            self.assertIn(f'name="file"; filename="{wav}"', parts[0][0]["content-disposition"])
            with open(os.path.join(self.scratch.wav_dir, wav), "rb") as f:
                self.assertEqual(parts[0][1], f.read())
            self.assertEqual([(p[0]["content-disposition"], p[1]) for p in parts[1:]],
                             [('form-data; name="model"', b"small.en"),
                              ('form-data; name="response_format"', b"json")])
        self.assertEqual(self.messages(err), [
            "dictate: could not get the text of this take: the transcription server at localhost:4999 answered "
            "401 Unauthorized: Incorrect API key provided; the recording is kept at C:/Whisper/" + wavs[0]])
        self.assertNotIn(KEY.encode(), err)
        self.assertIn(b"> Authorization: (left out)\n", err)

    def test_another_host_goes_through_the_proxy_and_plain_http_to_it_is_told(self):
        # The scripted server stands in for the proxy: no network is needed to see what dictate asks of it.
        elsewhere = "http://192.0.2.10:8000"  # an address kept for documentation, never a real host
        login = base64.b64encode(b"someone:proxy-secret").decode()
        with ScriptedServer([Reply(b"{}", status=404), text_reply("through the proxy")]) as server:
            proc = self.start_with(["--server", elsewhere + API], DICTATE_API_KEY=KEY, no_proxy="", NO_PROXY="",
                                   http_proxy="http://someone:proxy-secret@127.0.0.1:4999")
            status, out, err = finish(proc)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.endswith(b"\nthrough the proxy\n"), out)
        self.assertEqual([r.request_line for r in server.requests],
                         [f"GET {elsewhere}/health HTTP/1.1", f"POST {elsewhere}{API} HTTP/1.1"])
        self.assertEqual(server.requests[1].headers["proxy-authorization"], "Basic " + login)
        self.assertEqual(self.messages(err), [
            "dictate: the transcription server at 192.0.2.10:8000 is not on this machine and is reached by "
            "http://, not https://: the takes and DICTATE_API_KEY travel to it unencrypted"])
        for secret in (KEY, "proxy-secret", login):  # neither as written nor as sent
            self.assertNotIn(secret.encode(), err)

    def test_https_reaches_a_server_whose_certificate_is_trusted_and_refuses_one_that_is_not(self):
        if not can_mount() or shutil.which("openssl") is None:
            self.skipTest("needs openssl and a private mount namespace (root, unshare) to trust a certificate")
        cert, key = (os.path.join(self.scratch.path, name) for name in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", key,
                        "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        with ScriptedServer([], default=text_reply("over https"), tls=tls) as server:
            # Not yet trusted: one line, the take kept, and nothing reaches the server.
            status, _, err = finish(self.start_with(["--server", "https://127.0.0.1:4999" + API]))
            self.assertEqual((status, server.count()), (0, 0), err)
            (line,) = self.messages(err)
            self.assertIn("the transcription server at 127.0.0.1:4999 failed (SSL certificate problem", line)
            # Trusted in this mount namespace only: the test's certificate in place of the system's bundle.
            bundle = "/etc/ssl/certs/ca-certificates.crt"
            subprocess.run(["mount", "--bind", cert, bundle], check=True)
            self.addCleanup(subprocess.run, ["umount", bundle], check=False)
            status, out, err = finish(self.start_with(["--server", "https://127.0.0.1:4999" + API]))
            self.assertEqual((status, server.count()), (0, 1), err)
        self.assertTrue(out.endswith(b"\nover https\n"), out)


if __name__ == "__main__":
    private_network(sys.argv, mounts=True)
    unittest.main()
