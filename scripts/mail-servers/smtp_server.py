#!/usr/bin/python3
"""An aiosmtpd server on 127.0.0.1 for the mail tests; it delivers every mail into a Maildir.

  smtp_server.py start DIR MODE MAILDIR OWNER [PORT]
        starts the server in the background on a free port (or on PORT, so that a test can stop the
        server and start it again where the program expects it) and prints "PORT PID" once it listens.
        MODE: auth      AUTH LOGIN offered and required, without TLS
              noauth    no AUTH offered at all
              starttls  STARTTLS offered (certificate DIR/server.pem, DIR/server.key), AUTH after it
              oauth     AUTH XOAUTH2 and OAUTHBEARER (besides LOGIN and PLAIN) offered and required,
                        without TLS: an OAuth 2.0 access token, checked by asking the URL in the
                        environment variable BL_OAUTH_INTROSPECTION_URL (token introspection)
              oauthbearer  the same with OAUTHBEARER only (no XOAUTH2)
        AUTH LOGIN accepts any user name with the password in the environment variable
        BL_SMTP_PASSWORD.
        Delivered files are given to OWNER (a user name), so that dovecot can serve them.
        The environment variable BL_SMTP_DATA_SIZE_LIMIT, when set, is the largest message in bytes
        the server takes (aiosmtpd's own default otherwise: 32 MiB); a larger one is refused (552).
  stop: kill PID (SIGTERM).
"""
import asyncio
import grp
import mailbox
import os
import pwd
import ssl
import subprocess
import sys


def serve(d, mode, maildir, owner, port="0"):
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    user = pwd.getpwnam(owner)
    limits = {}
    if os.environ.get("BL_SMTP_DATA_SIZE_LIMIT"):
        limits["data_size_limit"] = int(os.environ["BL_SMTP_DATA_SIZE_LIMIT"])
    password = os.environ.get("BL_SMTP_PASSWORD", "").encode()

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            box = mailbox.Maildir(maildir, create=False)
            key = box.add(envelope.original_content)
            for sub in ("new", "cur"):
                path = os.path.join(maildir, sub, key)
                if os.path.exists(path):
                    os.chown(path, user.pw_uid, user.pw_gid)
            return "250 OK delivered"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = mechanism == "LOGIN" and isinstance(auth_data, LoginPassword) and auth_data.password == password
        # handled=False: aiosmtpd answers a failed AUTH itself (535) instead of leaving the client waiting.
        return AuthResult(success=ok, handled=False)

    if mode in ("oauth", "oauthbearer"):
        factory = oauth_factory(Handler, authenticator, mode, limits)
    elif mode == "auth":
        factory = lambda: SMTP(Handler(), authenticator=authenticator, auth_require_tls=False, auth_required=True,
                               **limits)
    elif mode == "noauth":
        factory = lambda: SMTP(Handler(), **limits)
    elif mode == "starttls":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(f"{d}/server.pem", f"{d}/server.key")
        factory = lambda: SMTP(Handler(), tls_context=context, require_starttls=True, authenticator=authenticator,
                               auth_required=True, **limits)
    else:
        sys.exit("unknown mode " + mode)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", int(port), reuse_address=True))
    print(server.sockets[0].getsockname()[1], flush=True)
    sys.stdout.close()
    loop.run_forever()


def oauth_factory(handler_class, authenticator, mode, limits):
    """SMTP servers that take an OAuth 2.0 access token (SASL XOAUTH2 and OAUTHBEARER, RFC 7628).
    A token refused is answered as the hosted services do: a 334 challenge holding the error as
    base64 JSON, the client's dummy response, then 535."""
    import base64
    import collections
    import json
    import urllib.parse
    import urllib.request
    from aiosmtpd.smtp import SMTP, AuthResult, MISSING

    introspection = os.environ["BL_OAUTH_INTROSPECTION_URL"]

    def owner_of(token):
        data = urllib.parse.urlencode({"token": token}).encode()
        with urllib.request.urlopen(introspection, data, timeout=10) as reply:
            answer = json.loads(reply.read())
        return answer.get("username") if answer.get("active") else None

    class OAuthSMTP(SMTP):
        # RFC 4954 lets an AUTH line with its initial response run to 12288 octets; hosted services'
        # tokens run to a few thousand.
        line_length_limit = 12288 + 2
        command_size_limit = 12288
        command_size_limits = collections.defaultdict(lambda: 12288)

        async def bearer(self, args, parse):
            if len(args) == 1:
                blob = await self.challenge_auth("", encode_to_b64=False)
                if blob is MISSING:
                    return AuthResult(success=False, handled=True)
            else:
                try:
                    blob = base64.b64decode(args[1], validate=True)
                except ValueError:
                    await self.push("501 5.5.2 Can't decode base64")
                    return AuthResult(success=False, handled=True)
            user, token = parse(blob)
            if user and token and owner_of(token) == user:
                return AuthResult(success=True, auth_data=user)
            error = json.dumps({"status": "401", "schemes": "bearer", "scope": "mail"})
            answer = await self.challenge_auth(error)
            if answer is MISSING:
                return AuthResult(success=False, handled=True)
            return AuthResult(success=False, handled=False, message="535 5.7.8 Username and token not accepted")

        async def auth_XOAUTH2(self, _, args):
            def parse(blob):
                fields = dict(f.split("=", 1) for f in blob.decode().split("\x01") if "=" in f)
                return fields.get("user"), fields.get("auth", "").removeprefix("Bearer ")
            return await self.bearer(args, parse)

        async def auth_OAUTHBEARER(self, _, args):
            def parse(blob):
                header, _, rest = blob.decode().partition("\x01")
                user = next((p[2:] for p in header.split(",") if p.startswith("a=")), None)
                fields = dict(f.split("=", 1) for f in rest.split("\x01") if "=" in f)
                return user, fields.get("auth", "").removeprefix("Bearer ")
            return await self.bearer(args, parse)

    exclude = ["XOAUTH2"] if mode == "oauthbearer" else []
    return lambda: OAuthSMTP(handler_class(), authenticator=authenticator, auth_require_tls=False,
                             auth_required=True, auth_exclude_mechanism=exclude, **limits)


def start(d, mode, maildir, owner, port="0"):
    log = open(os.path.join(d, f"smtp-{mode}.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", d, mode, maildir, owner, port],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    port = child.stdout.readline().strip().decode()
    if not port:
        child.wait()
        sys.exit("smtp server did not start; see " + log.name)
    print(port, child.pid)


if __name__ == "__main__":
    if len(sys.argv) in (6, 7) and sys.argv[1] in ("start", "serve"):
        (start if sys.argv[1] == "start" else serve)(*sys.argv[2:])
    else:
        sys.exit(__doc__)
