#!/usr/bin/python3
"""Prints each reply mail that reaches a Maildir, as it arrives: its header, its body line and its
attachments (request.txt and report.txt, code page 1251, shown as UTF-8; a picture such as
chart.png by its size, and saved into SAVE_DIR when given).

  show_replies.py MAILDIR [SAVE_DIR]
"""
import email
import email.policy
import os
import struct
import sys
import time


def show(path, save_dir=None):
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
        if data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) >= 24:
            width, height = struct.unpack(">II", data[16:24])
            where = ""
            if save_dir:
                os.makedirs(save_dir, exist_ok=True)
                saved = os.path.join(save_dir, os.path.basename(path).split(":")[0] + "-" + (name or "image.png"))
                with open(saved, "wb") as out:
                    out.write(data)
                where = f", saved as {saved}"
            print(f"--- attachment {name} ({len(data)} bytes, PNG {width}x{height}{where})")
            continue
        text = data.decode("cp1251", errors="replace").replace("\r\n", "\n").rstrip("\n")
        if name:
            print(f"--- attachment {name} ({len(data)} bytes)")
        print(text)
    print("=" * 78, flush=True)


def main(maildir, save_dir=None):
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
                show(os.path.join(new, name), save_dir)
        time.sleep(1)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    try:
        main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
    except KeyboardInterrupt:
        pass
