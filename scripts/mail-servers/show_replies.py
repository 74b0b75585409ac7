#!/usr/bin/python3
"""Prints each reply mail that reaches a Maildir, as it arrives: its header, its body line and its
attachments (request.txt and report.txt, code page 1251, shown as UTF-8).

  show_replies.py MAILDIR
"""
import email
import email.policy
import os
import sys
import time


def show(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    print("=" * 78)
    print(f"reply mail: Subject: {msg['Subject']}   From: {msg['From']}   To: {msg['To']}")
    print(f"            Date: {msg['Date']}")
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        data = part.get_payload(decode=True) or b""
        text = data.decode("cp1251", errors="replace").replace("\r\n", "\n").rstrip("\n")
        if name:
            print(f"--- attachment {name} ({len(data)} bytes)")
        print(text)
    print("=" * 78, flush=True)


def main(maildir):
    seen = set()
    new = os.path.join(maildir, "new")
    while True:
        try:
            names = sorted(os.listdir(new))
        except FileNotFoundError:
            names = []
        for name in names:
            if name not in seen:
                seen.add(name)
                show(os.path.join(new, name))
        time.sleep(1)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        main(sys.argv[1])
    except KeyboardInterrupt:
        pass
