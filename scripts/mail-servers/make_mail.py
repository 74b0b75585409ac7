#!/usr/bin/python3
"""Request mails for the mail tests, built with Python's email package as mail clients build them,
and put straight into a Maildir (as if delivered).

  make_mail.py MAILS.json

MAILS.json is a list of mails: {"maildir", "owner", "from", "subject", "date", "kind", "body", "top"}.
They are written in the list's order, with names that make dovecot number them in that order. "top"
(optional) is a list of header lines put above all others, in its order, as the receiving servers
add theirs (Received, Authentication-Results).
Kinds:
  plain          text/plain, the email package's own choice of charset and encoding
  alt-1251-b64   multipart/alternative: text/plain windows-1251 base64, then text/html
  qp-utf8        text/plain utf-8 quoted-printable
  mixed-alt      multipart/mixed: multipart/alternative (text/plain utf-8 base64, text/html), a PDF
  koi8r          text/plain koi8-r base64 with the subject as koi8-r encoded words (older clients)
  no-text        multipart/mixed holding only an application/octet-stream attachment
  big-attachment multipart/mixed: the body as text/plain, then an application/octet-stream
                 attachment in base64, the whole mail about "size" bytes (default 50 MB)
  big-text       text/plain whose body is followed by filler lines up to about "size" bytes
The two big kinds are written line by line, without the email package, so that a mail of tens of
megabytes is made in a moment and in little memory.
"""
import json
import os
import pwd
import sys
import time
from email.header import Header
from email.message import EmailMessage
from email.mime.text import MIMEText
from email.utils import make_msgid


def build(m):
    kind, body = m["kind"], m["body"]
    if kind == "koi8r":
        msg = MIMEText(body, "plain", "koi8-r")
        msg["Subject"] = Header(m["subject"], "koi8-r")
        msg["From"] = Header(m["from"], "koi8-r") if not m["from"].isascii() else m["from"]
    else:
        msg = EmailMessage()
        msg["Subject"] = m["subject"]
        msg["From"] = m["from"]
        html = "<html><body><p>" + body.replace("\n", "<br>") + "</p></body></html>"
        if kind == "plain":
            msg.set_content(body)
        elif kind == "alt-1251-b64":
            msg.set_content(body, charset="windows-1251", cte="base64")
            msg.add_alternative(html, subtype="html")
        elif kind == "qp-utf8":
            msg.set_content(body, charset="utf-8", cte="quoted-printable")
        elif kind == "mixed-alt":
            msg.set_content(body, charset="utf-8", cte="base64")
            msg.add_alternative(html, subtype="html")
            msg.add_attachment(b"%PDF-1.4 test", maintype="application", subtype="pdf", filename="plan.pdf")
        elif kind == "no-text":
            msg.add_attachment(b"\x00\x01binary", maintype="application", subtype="octet-stream",
                               filename="data.bin")
        else:
            sys.exit("unknown kind " + kind)
    msg["To"] = "brisk@plant.example"
    msg["Date"] = m["date"]
    msg["Message-ID"] = make_msgid(domain="test.example")
    return msg.as_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


BIG_KINDS = ("big-attachment", "big-text")


def write_big(m, f):
    """Writes a big mail straight to the file f."""
    size = int(m.get("size", 50 * 1024 * 1024))
    body = m["body"].replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    head = (f"From: {m['from']}\r\nTo: brisk@plant.example\r\nSubject: {m['subject']}\r\n"
            f"Date: {m['date']}\r\nMessage-ID: {make_msgid(domain='test.example')}\r\nMIME-Version: 1.0\r\n")
    line = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/ABCDEFGHIJKL\r\n"  # 76 + CR LF
    if m["kind"] == "big-text":
        f.write((head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
                .encode() + body)
        written = len(head) + len(body)
        filler = b"filler " + line
    else:
        boundary = "==brisklane-big-attachment=="
        f.write((head + f'Content-Type: multipart/mixed; boundary="{boundary}"\r\n\r\n'
                 f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n\r\n").encode() + body +
                (f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                 'Content-Disposition: attachment; filename="archive.bin"\r\n'
                 "Content-Transfer-Encoding: base64\r\n\r\n").encode())
        written = len(head) + len(body) + 400
        filler = line
    block = filler * 1024
    while written + len(block) < size:
        f.write(block)
        written += len(block)
    while written < size:
        f.write(filler)
        written += len(filler)
    if m["kind"] == "big-attachment":
        f.write(b"\r\n--==brisklane-big-attachment==--\r\n")


def main(list_path):
    with open(list_path) as f:
        mails = json.load(f)
    base = int(time.time())
    for seq, m in enumerate(mails):
        owner = pwd.getpwnam(m.get("owner", "nobody"))
        name = f"{base}.M{seq:06d}P{os.getpid()}.brisklane-test"
        tmp = os.path.join(m["maildir"], "tmp", name)
        with open(tmp, "wb") as f:
            if m["kind"] in BIG_KINDS:
                write_big(m, f)
            else:
                for line in m.get("top", []):
                    f.write(line.encode() + b"\r\n")
                f.write(build(m))
        os.chown(tmp, owner.pw_uid, owner.pw_gid)
        os.rename(tmp, os.path.join(m["maildir"], "new", name))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
