#!/usr/bin/python3
"""The Debian package, built from the binaries already in the build folder and checked as a user
would meet it.

  package_test.py --build BUILD --source SOURCE --version VERSION

1. cpack builds the package into a folder of its own (the build folder's own package is left alone).
2. Its files, their modes and owners (dpkg-deb -c); its control data (dpkg-deb -I, -f): every
   shared library any of its programs or libraries needs is covered by a declared dependency,
   every file under /etc is a conffile, the maintainer scripts are sound shell.
3. Unpacked (dpkg-deb -x): the program finds its configuration beside itself through the link to
   /etc; the unit, the sample configuration and the maintainer scripts agree on the program, the
   user, the station's folder and the folders the service may write; the sample configuration
   names every key of the README's table, each with a comment; --version and --help need no
   screen.
4. The unpacked program signs the mail account in as the README says (`runuser -u USER --
   Brisklane --authorize`, as the service's user) against a local OAuth 2.0 authorization server;
   then, started as the unit starts it (its command and environment, as that user, without a
   screen, in as much of the unit's sandbox as applies without systemd: see `sandboxed`), with a
   stand-in station made by the unpacked station tool, real dovecot (POP3 over TLS, signed in with
   the saved token) and aiosmtpd and the sample configuration with only the servers, the account,
   the OAuth 2.0 client and the folders filled in, it answers a request mail; it is not dumpable;
   SIGTERM then ends it with 0, the station disconnected and nothing half-written; every event-log
   line is on its standard error.
5. systemd-analyze verify on the unit, and its exposure in `systemd-analyze security --offline=yes`
   at most MAX_EXPOSURE, where systemd is installed.
6. lintian reports no error.

Step 4 needs root (dovecot reads mail as nobody); without it the rest runs and the test is reported
as skipped (exit code 77).
"""
import argparse
import ctypes
import email
import email.policy
import email.utils
import glob
import grp
import json
import os
import pwd
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request
from datetime import datetime, timedelta

PROGRAM_DIR = "usr/lib/brisklane"
CONFIG = "etc/brisklane/Brisklane.ini"
UNIT = "lib/systemd/system/brisklane.service"

# What the package holds: path -> mode, or ("link", target).
EXPECTED_FILES = {
    f"./{PROGRAM_DIR}/Brisklane": "-rwxr-xr-x",
    f"./{PROGRAM_DIR}/station": "-rwxr-xr-x",
    f"./{PROGRAM_DIR}/Vantorel.Dll": "-rw-r--r--",
    f"./{PROGRAM_DIR}/WinCCOLEDBProvider.1.so": "-rw-r--r--",
    f"./{PROGRAM_DIR}/Brisklane.ini": ("link", "/" + CONFIG),
    f"./{CONFIG}": "-rw-r--r--",
    f"./{UNIT}": "-rw-r--r--",
    "./usr/share/doc/brisklane/copyright": "-rw-r--r--",
    "./usr/share/doc/brisklane/changelog.gz": "-rw-r--r--",
}
EVENT_LINE = re.compile(r"^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: ")
# The highest exposure `systemd-analyze security` may give the unit ("OK" ends at 4.9; the unit
# is hardened well below that, and this keeps it so).
MAX_EXPOSURE = 2.0

failures = []


def check(condition, what):
    """Records a failed check and goes on, so one run shows every problem."""
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def run(args, **kw):
    """Runs a command; its standard output. A failing command fails the test at once."""
    done = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({done.returncode}):\n"
                 f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done.stdout.decode()


def step(text):
    print(f"--- {text}", flush=True)


# ---------------------------------------------------------------------------------------------
# 1. The package.

def build_package(build, out):
    step("cpack -G DEB")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = glob.glob(os.path.join(out, "brisklane_*.deb"))
    if len(debs) != 1:
        sys.exit(f"cpack made {debs}, not one brisklane_*.deb")
    return debs[0]


# ---------------------------------------------------------------------------------------------
# 2. Contents and control data.

def check_contents(deb):
    step("dpkg-deb -c")
    found = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        # mode owner/group size date time path [-> target]
        fields = line.split(None, 5)
        mode, owner, path = fields[0], fields[1], fields[5]
        check(owner == "root/root", f"{path} is owned by {owner}")
        if mode.startswith("d"):
            check(mode == "drwxr-xr-x", f"folder {path} has mode {mode}")
            continue
        if mode.startswith("l"):
            path, target = path.split(" -> ")
            found[path] = ("link", target)
        else:
            found[path] = mode
    for path, expected in EXPECTED_FILES.items():
        check(found.get(path) == expected, f"{path}: expected {expected}, found {found.get(path)}")
    for path in sorted(set(found) - set(EXPECTED_FILES)):
        check(False, f"{path} is in the package but nothing expects it")


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and open(path, "rb").read(4) == b"\x7fELF":
                yield path


def needed_sonames(path):
    out = run(["objdump", "-p", path])
    return re.findall(r"^\s+NEEDED\s+(\S+)$", out, re.M)


def resolved_libraries(path):
    """soname -> the file the dynamic linker takes for it, for everything `path` loads."""
    found = {}
    for line in run(["ldd", path]).splitlines():
        m = re.match(r"\s+(\S+) => (/\S+)", line)
        if m:
            found[m.group(1)] = m.group(2)
        elif m := re.match(r"\s+(/\S+) \(", line):  # the dynamic linker itself, named by its path
            found[os.path.basename(m.group(1))] = m.group(1)
    return found


def owner_package(library):
    """The installed package that holds the shared library file `library`; with /lib merged into
    /usr/lib, dpkg may know it under either name."""
    real = os.path.realpath(library)
    candidates = [library, real]
    for path in (library, real):
        if path.startswith("/usr/lib/"):
            candidates.append(path[len("/usr"):])
        elif path.startswith("/lib/"):
            candidates.append("/usr" + path)
    for candidate in candidates:
        done = subprocess.run(["dpkg", "-S", candidate], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if done.returncode == 0:
            return done.stdout.decode().split(":", 1)[0].split(",")[0].strip()
    return None


def depends_names(depends):
    names = set()
    for item in depends.split(","):
        for alternative in item.split("|"):
            names.add(alternative.strip().split(" ")[0].split("(")[0].split(":")[0])
    return names


def check_control(deb, root, control, version):
    step("dpkg-deb -I, -f")
    info = run(["dpkg-deb", "-I", deb])
    print(info)
    fields = {name: run(["dpkg-deb", "-f", deb, name]).strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section")}
    check(fields["Package"] == "brisklane", f"Package is {fields['Package']}")
    check(fields["Version"] == version, f"Version is {fields['Version']}, the project's is {version}")
    arch = run(["dpkg", "--print-architecture"]).strip()
    check(fields["Architecture"] == arch, f"Architecture is {fields['Architecture']}, not {arch}")
    check(fields["Maintainer"] != "", "no Maintainer")

    depends = depends_names(fields["Depends"])
    check("adduser" in depends, "postinst runs adduser, which is not in Depends")
    # Every library a program or library of the package needs comes from a declared package: the
    # dependencies dpkg-shlibdeps worked out cover what the files really link against.
    for path in elf_files(root):
        resolved = resolved_libraries(path)
        for soname in needed_sonames(path):
            library = resolved.get(soname)
            package = owner_package(library) if library else None
            check(package is not None, f"{soname} (needed by {os.path.relpath(path, root)}) is on no package here")
            if package is not None:
                check(package in depends,
                      f"{os.path.relpath(path, root)} needs {soname} from {package}, which is not in Depends")
    # Qt's offscreen platform plugin is loaded at run time; the package it lies in must be there.
    plugin = glob.glob("/usr/lib/*/qt6/plugins/platforms/libqoffscreen.so")
    if check(len(plugin) == 1, "no offscreen platform plugin on this system"):
        package = run(["dpkg", "-S", plugin[0]]).split(":", 1)[0]
        check(package in depends, f"the offscreen plugin's package {package} is not in Depends")

    run(["dpkg-deb", "-e", deb, control])
    etc_files = {"/" + os.path.relpath(os.path.join(d, n), root)
                 for d, _, names in os.walk(os.path.join(root, "etc")) for n in names}
    conffiles = set(open(os.path.join(control, "conffiles")).read().split())
    check(conffiles == etc_files, f"conffiles {sorted(conffiles)} are not the files under /etc {sorted(etc_files)}")
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(control, script)
        if not check(os.path.isfile(path), f"no {script}"):
            continue
        check(stat.S_IMODE(os.stat(path).st_mode) == 0o755, f"{script} is not mode 755")
        check(open(path).readline().strip() == "#!/bin/sh", f"{script} does not start with #!/bin/sh")
        check(subprocess.run(["sh", "-n", path]).returncode == 0, f"{script} is not sound shell")
        check(re.search(r"^set -e$", open(path).read(), re.M) is not None, f"{script} lacks set -e")


# ---------------------------------------------------------------------------------------------
# 3. The unpacked package.

def read_unit(path):
    """The unit's [Service] settings: name -> list of values, in their order."""
    settings, section = {}, None
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        name, value = line.split("=", 1)
        settings.setdefault((section, name.strip()), []).append(value.strip())
    return settings


def read_ini(path):
    """The profile file's values, as the program reads them: (section, key) lowered -> value."""
    values, section = {}, ""
    for raw in open(path, "rb").read().decode("cp1251").splitlines():
        line = raw.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            section = line.strip("[]").lower()
        elif "=" in line:
            key, value = line.split("=", 1)
            values.setdefault((section, key.strip().lower()), value.strip())
    return values


def unit_environment(unit):
    env = {}
    for value in unit.get(("Service", "Environment"), []):
        for assignment in value.split():
            name, val = assignment.split("=", 1)
            env[name] = val
    return env


def readme_keys(source):
    """(section, key) of every row of the README's configuration table; a numbered key such as
    `Tag_1` … `Tag_<Count>` by its first name."""
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    table = text.split("\n## Configuration", 1)[1].split("\n## ", 1)[0]
    keys = []
    for row in table.splitlines():
        cells = [c.strip() for c in row.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0].startswith("`"):
            continue
        key = re.match(r"`([^`]+)`", cells[1]).group(1)
        for section in re.findall(r"`([^`]+)`", cells[0]):
            keys.append((section, key))
    return keys


def check_sample_names_every_key(sample, source):
    """Every key the README lists is in the sample configuration, in its section, set or shown in
    a comment, with a comment line right above it."""
    lines = open(sample, "rb").read().decode("cp1251").splitlines()
    keys = readme_keys(source)
    check(len(keys) > 10, f"the README's configuration table was not found ({keys})")
    for section, key in keys:
        inside, found, commented = False, False, False
        for i, line in enumerate(lines):
            stripped = line.strip()
            if stripped.startswith("["):
                inside = stripped.strip("[]").lower() == section.lower()
            elif inside and re.match(rf";?\s*{re.escape(key)}\s*=", stripped, re.I):
                found = True
                commented = i > 0 and lines[i - 1].strip().startswith(";")
        if check(found, f"the sample configuration does not name [{section}] {key}"):
            check(commented, f"[{section}] {key} in the sample configuration has no comment above it")


def check_unpacked(root, control, version, source):
    step("dpkg-deb -x: the unpacked tree")
    program_dir = os.path.join(root, PROGRAM_DIR)
    link = os.path.join(program_dir, "Brisklane.ini")
    check(os.path.islink(link) and os.readlink(link) == "/" + CONFIG,
          "Brisklane.ini beside the program is not the link to /" + CONFIG)

    unit = read_unit(os.path.join(root, UNIT))
    exec_start = unit[("Service", "ExecStart")][0].split()
    check(os.access(os.path.join(root, exec_start[0].lstrip("/")), os.X_OK),
          f"ExecStart {exec_start[0]} is no program of the package")
    env = unit_environment(unit)
    check("--no-window" in exec_start or env.get("QT_QPA_PLATFORM") == "offscreen",
          "the service does not run without a screen")
    user = unit.get(("Service", "User"), [""])[0]
    postinst = open(os.path.join(control, "postinst")).read()
    check(re.search(rf"adduser --system .*\b{user}\b", postinst) is not None,
          f"postinst does not create the service's user {user!r}")
    station_dir = env.get("STATION_DIR", "")
    check(station_dir != "" and f"station init {station_dir}" in postinst,
          f"postinst does not make the station the unit names ({station_dir!r})")
    check(unit.get(("Service", "Restart")) == ["on-failure"], "the service is not restarted on failure")
    check(int(unit.get(("Service", "RestartSec"), ["0"])[0]) > 0, "no pause before a restart")
    # Under ProtectSystem=strict the service writes only where the unit lets it.
    writable = ["/var/lib/" + d for d in unit.get(("Service", "StateDirectory"), [])] + \
               ["/var/log/" + d for d in unit.get(("Service", "LogsDirectory"), [])]
    ini = read_ini(os.path.join(root, CONFIG))
    spool_base = ini.get(("savedirectory", "dir"), "")
    log_file = ini.get(("eventlog", "file"), "")
    for what, path in (("the spool", spool_base), ("the event-log file", log_file), ("the station", station_dir)):
        check(any(path == w or path.startswith(w + "/") for w in writable),
              f"{what} ({path}) is not in a folder the service may write ({writable})")

    # The OAuth 2.0 token file: the sample names it, in the state folder, where the service and
    # `--authorize` run as the service's user may write it.
    token_file = ini.get(("oauth2", "tokenfile"), "")
    state_dirs = ["/var/lib/" + d for d in unit.get(("Service", "StateDirectory"), [])]
    check(any(token_file.startswith(d + "/") for d in state_dirs),
          f"the sample's [OAuth2] TokenFile ({token_file!r}) is not in the unit's state folder {state_dirs}")
    # A hang is restarted, and no core file holds the secrets.
    check(unit.get(("Service", "Type")) == ["notify"], "the service does not tell systemd when it is ready")
    check(unit.get(("Service", "WatchdogSec"), [""])[0] not in ("", "0", "infinity"), "the service has no watchdog")
    check(unit.get(("Service", "LimitCORE")) == ["0"], "the service may write core files (LimitCORE)")

    check_sample_names_every_key(os.path.join(root, CONFIG), source)

    # --version and --help: no screen, no station, no configuration needed.
    quiet_env = {"PATH": "/usr/bin:/bin"}
    program = os.path.join(program_dir, "Brisklane")
    out = subprocess.run([program, "--version"], env=quiet_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(out.returncode == 0 and out.stdout.decode() == f"Brisklane {version}\n",
          f"--version: {out.returncode} {out.stdout!r} {out.stderr!r}")
    out = subprocess.run([program, "--help"], env=quiet_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(out.returncode == 0 and os.path.realpath(program_dir) in out.stdout.decode(),
          f"--help: {out.returncode} {out.stderr!r}")


# ---------------------------------------------------------------------------------------------
# 4. The unpacked program answers a request mail.

def set_ini(text, values):
    """`text` (a profile file) with the keys in `values` ({(section, key): value}) set, each in
    place of its existing line, so the sample's layout and comments stay."""
    section, out, left = "", [], dict(values)
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped.strip("[]")
        elif "=" in stripped:
            # A key set, or one the sample shows commented out ("; Key=value" lines of prose are not).
            key = stripped.lstrip(";").split("=", 1)[0].strip()
            if (section, key) in left and (not stripped.startswith(";") or re.fullmatch(r"\w+", key)):
                line = f"{key}={left.pop((section, key))}"
        out.append(line)
    if left:
        sys.exit(f"the sample configuration lacks {sorted(left)}")
    return "\r\n".join(out) + "\r\n"


class OAuthServer:
    """The tests' local OAuth 2.0 authorization server (scripts/mail-servers/oauth_server.py): HTTPS
    token and device endpoints with a throw-away CA, token introspection for dovecot."""

    CLIENT_ID = "brisklane-test"

    def __init__(self, source, folder):
        self.script = os.path.join(source, "scripts", "mail-servers", "oauth_server.py")
        self.folder = folder
        self.pid = None

    def start(self):
        out = run(["/usr/bin/python3", self.script, "start", self.folder])
        self.https = int(re.search(r"https=(\d+)", out).group(1))
        self.http = int(re.search(r"http=(\d+)", out).group(1))
        self.pid = int(re.search(r"pid=(\d+)", out).group(1))
        self.ca_file = os.path.join(self.folder, "oauth-ca.pem")
        self.introspection = f"http://127.0.0.1:{self.http}/introspect"

    def endpoint(self, name):
        return f"https://localhost:{self.https}/{name}"  # the name its certificate holds

    def control(self, command):
        request = urllib.request.Request(f"http://127.0.0.1:{self.http}/control", json.dumps(command).encode(),
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)

    def stop(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


class MailServers:
    def __init__(self, source, folder):
        self.scripts = os.path.join(source, "scripts", "mail-servers")
        self.folder = folder
        self.smtp_pid = None
        self.dovecot = False

    def start(self, password, introspection):
        """dovecot (its users may sign in with a token the authorization server at `introspection`
        vouches for) and aiosmtpd."""
        os.environ["BL_POP3_PASSWORD"] = password
        os.environ["BL_OAUTH_INTROSPECTION_URL"] = introspection
        ports = run(["/usr/bin/python3", os.path.join(self.scripts, "dovecot.py"), "start", self.folder])
        self.dovecot = True
        self.pop3 = int(re.search(r"pop3=(\d+)", ports).group(1))
        self.pop3s = int(re.search(r"pop3s=(\d+)", ports).group(1))
        self.ca_file = os.path.join(self.folder, "ca.pem")
        out = run(["/usr/bin/python3", os.path.join(self.scripts, "smtp_server.py"), "start", self.folder, "noauth",
                   self.maildir("u40"), "nobody"]).split()
        self.smtp, self.smtp_pid = int(out[0]), int(out[1])

    def maildir(self, user):
        return os.path.join(self.folder, "home", user, "Maildir")

    def deliver(self, user, mails):
        path = os.path.join(self.folder, "mails.json")
        with open(path, "w") as f:
            json.dump([dict(m, maildir=self.maildir(user)) for m in mails], f)
        run(["/usr/bin/python3", os.path.join(self.scripts, "make_mail.py"), path])

    def stop(self):
        if self.smtp_pid:
            try:
                os.kill(self.smtp_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.dovecot:
            subprocess.run(["/usr/bin/python3", os.path.join(self.scripts, "dovecot.py"), "stop", self.folder])


def wait_for(condition, seconds):
    """Waits until condition() holds; whether it did. The bound only keeps a broken run from
    hanging; nothing is measured."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


# The unit's sandbox, as far as it applies without systemd as PID 1. Applied (by the shell script
# below, run as root in new mount, PID and UTS namespaces, and by `sandbox_limits` before it):
#   User=, Group=          setpriv --reuid/--regid, no supplementary groups
#   NoNewPrivileges=, CapabilityBoundingSet=, AmbientCapabilities=
#                          setpriv --no-new-privs, every capability out of every set
#   ProtectSystem=strict, ProtectKernelTunables=, ProtectControlGroups=
#                          every mount read-only but the service's own folders (bound writable),
#                          the private /tmp and the new /dev and /proc
#   ProtectHome=           an empty read-only tmpfs on /home, /root and /run/user
#   PrivateTmp=            a tmpfs on /tmp and /var/tmp (the test's own folder bound back in place)
#   PrivateDevices=        a tmpfs /dev with null, zero, full, random, urandom, tty and /dev/shm only
#   ProtectProc=invisible, ProcSubset=pid
#                          a /proc of the new PID namespace, hidepid=invisible,subset=pid
#   ProtectHostname=       its own UTS namespace
#   MemoryDenyWriteExecute=
#                          the kernel's own form (prctl PR_SET_MDWE, refuse executable gain: no
#                          mapping both writable and executable, none made executable later),
#                          where the kernel has it (6.3 and later)
#   UMask=0077, LimitCORE=0
# Not applied: the seccomp filters (SystemCallFilter=, SystemCallArchitectures=,
# RestrictAddressFamilies=, RestrictNamespaces=, LockPersonality=, RestrictRealtime=,
# RestrictSUIDSGID=, ProtectClock=, ProtectKernelModules=, ProtectKernelLogs=), PrivateUsers=,
# DevicePolicy=, RemoveIPC= and the watchdog: systemd alone sets those up.
SANDBOX_SCRIPT = r"""
set -eu
work=$1; user=$2; group=$3; shift 3
writable=""
while [ "$1" != "--" ]; do writable="$writable $1"; shift; done
shift
# PrivateTmp: a tmpfs on /tmp and /var/tmp; the test's folder (the unpacked package, the
# service's folders) is bound back where it was, through a descriptor opened before.
exec 3<"$work"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
mkdir -p "$work"
mount --no-canonicalize --bind /proc/self/fd/3 "$work"
exec 3<&-
# ProtectHome
for d in /home /root /run/user; do
    if [ -d "$d" ]; then mount -t tmpfs -o ro,mode=0755 tmpfs "$d"; fi
done
# PrivateDevices
mount -t tmpfs -o mode=0755,nosuid tmpfs /dev
for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $node "$@"
    mknod -m 0666 "/dev/$1" c "$2" "$3"
    shift 3
done
mkdir /dev/shm
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
# ProtectProc=invisible, ProcSubset=pid
mount -t proc -o nosuid,nodev,noexec,hidepid=invisible,subset=pid proc /proc
# The service's own folders stay writable ...
for d in $writable; do mount --bind "$d" "$d"; done
# ... every other mount becomes read-only (ProtectSystem=strict and the kernel's tunables).
awk '{print $5}' /proc/self/mountinfo | sort -u | while read -r point; do
    case "$point" in
        /proc|/proc/*|/dev|/dev/*|/tmp|/var/tmp) continue ;;
    esac
    for d in $writable; do [ "$point" = "$d" ] && continue 2; done
    mount -o remount,bind,ro "$point"
done
if mkdir /usr/.brisklane-sandbox-probe 2>/dev/null; then
    rmdir /usr/.brisklane-sandbox-probe
    echo "sandbox: the system is still writable" >&2
    exit 90
fi
# Not exec'd: the first process of a PID namespace ignores signals it has no handler for.
code=0
"$@" || code=$?
exit $code
"""


def sandbox_limits():
    """What the kernel keeps across execve, set before the sandbox's script runs: UMask=0077,
    LimitCORE=0 and the kernel's MemoryDenyWriteExecute (where it has one)."""
    os.umask(0o077)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 65, 1
    libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0)


def kernel_has_mdwe():
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(66, 0, 0, 0, 0) >= 0  # PR_GET_MDWE


def sandboxed(command, work, user, writable):
    """`command` run as `user` in the unit's sandbox as far as it applies here (see above)."""
    entry = pwd.getpwnam(user)
    group = grp.getgrgid(entry.pw_gid).gr_name
    setpriv = ["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups", "--no-new-privs",
               "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all", "--"]
    return ["unshare", "--mount", "--propagation=private", "--pid", "--fork", "--kill-child", "--uts",
            "sh", "-c", SANDBOX_SCRIPT, "sandbox", work, user, group, *writable, "--", *setpriv, *command]


def processes_running(program):
    """The ids of the processes running the file `program`, in any mount namespace."""
    wanted = os.stat(program)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                st = os.stat(f"/proc/{entry}/exe")
            except OSError:
                continue
            if (st.st_dev, st.st_ino) == (wanted.st_dev, wanted.st_ino):
                found.append(int(entry))
    return found


def not_dumpable(pid):
    """Whether the process is non-dumpable: the kernel then gives its /proc files to root, whatever
    user it runs as (a dumpable process's are its own user's)."""
    uid = int(re.search(r"^Uid:\s+\d+\s+(\d+)", open(f"/proc/{pid}/status").read(), re.M).group(1))
    return uid != 0 and os.stat(f"/proc/{pid}/environ").st_uid == 0


def authorize(root, oauth, user, config_token_file):
    """`Brisklane --authorize` as the README says to run it: as the service's user, here through
    runuser, answered by the local authorization server after one pending poll."""
    step("Brisklane --authorize as the service's user")
    oauth.control({"op": "device", "user": "u01", "answers": ["authorization_pending"], "interval": 1})
    program = os.path.join(root, PROGRAM_DIR, "Brisklane")
    runuser = shutil.which("runuser") or "/usr/sbin/runuser"
    done = subprocess.run([runuser, "-u", user, "--", program, "--authorize"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"},
                          timeout=120)
    out = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    print(out, end="")
    if not check(done.returncode == 0, f"--authorize as {user} ended with {done.returncode}"):
        return False
    check("WDJB-MJHT" in out, "--authorize did not show the code to enter")
    if not check(os.path.isfile(config_token_file), f"no token file {config_token_file}"):
        return False
    st = os.stat(config_token_file)
    check(st.st_uid == pwd.getpwnam(user).pw_uid, f"the token file is owned by {st.st_uid}, not {user}")
    check(stat.S_IMODE(st.st_mode) == 0o600, f"the token file has mode {oct(stat.S_IMODE(st.st_mode))}")
    return True


def answer_a_request(root, source, work):
    step("the unpacked program answers a request mail")
    program_dir = os.path.join(root, PROGRAM_DIR)
    unit = read_unit(os.path.join(root, UNIT))
    user = "nobody"  # the service's own user exists only once the package is installed
    owner = pwd.getpwnam(user)
    os.chmod(work, 0o755)
    writable = []
    for sub in ("state", "log", "run", "cache"):
        os.makedirs(os.path.join(work, sub))
        os.chown(os.path.join(work, sub), owner.pw_uid, owner.pw_gid)
        writable.append(os.path.join(work, sub))
    os.chmod(os.path.join(work, "run"), 0o700)
    state = os.path.join(work, "state")
    station_dir = os.path.join(state, "station-data")
    station = os.path.join(program_dir, "station")
    run(["runuser", "-u", user, "--", station, "demo", station_dir])

    oauth = OAuthServer(source, os.path.join(work, "oauth"))
    servers = MailServers(source, os.path.join(work, "mail"))
    program = None
    try:
        oauth.start()
        servers.start("package-test-pw", oauth.introspection)
        now = datetime.now()
        stamp = lambda t: t.strftime("%d.%m.%Y %H:%M")
        body = f"tlg\nTank1_Level\n{stamp(now - timedelta(minutes=30))}\n{stamp(now)}\n"
        servers.deliver("u01", [{"from": "Operator <operator@test.example>", "subject": "request",
                                 "date": email.utils.format_datetime(now.astimezone()), "kind": "plain",
                                 "body": body}])

        # The sample configuration with only the servers, the account, the OAuth 2.0 client, the
        # check time and the folders filled in, in place of the link to /etc. POP3 over TLS, signed
        # in with an access token got with the refresh token --authorize saves.
        sample = open(os.path.join(root, CONFIG), "rb").read().decode("cp1251")
        log_file = os.path.join(work, "log", "events.log")
        token_file = os.path.join(state, "Brisklane.token")
        config = set_ini(sample, {
            ("pop3", "Address"): "localhost", ("pop3", "Port"): servers.pop3s, ("pop3", "Security"): "tls",
            ("pop3", "CAFile"): servers.ca_file, ("pop3", "Auth"): "oauth2",
            ("smtp", "Address"): "127.0.0.1", ("smtp", "Port"): servers.smtp,
            ("UserName", "Login"): "u01", ("UserName", "Server"): "test.example",
            ("Password", "Value"): "not-the-password", ("From_Name", "Value"): "operator@test.example",
            ("CheckTime", "Value"): 1, ("SaveDirectory", "Dir"): state, ("EventLog", "File"): log_file,
            ("Report", "Chart"): 1,
            ("OAuth2", "TokenEndpoint"): oauth.endpoint("token"), ("OAuth2", "DeviceEndpoint"): oauth.endpoint("device"),
            ("OAuth2", "ClientId"): OAuthServer.CLIENT_ID, ("OAuth2", "Scope"): "mail offline_access",
            ("OAuth2", "TokenFile"): token_file, ("OAuth2", "CAFile"): oauth.ca_file,
        })
        os.remove(os.path.join(program_dir, "Brisklane.ini"))
        with open(os.path.join(program_dir, "Brisklane.ini"), "wb") as f:
            f.write(config.encode("cp1251"))

        if not authorize(root, oauth, user, token_file):
            return
        saved_token = open(token_file).read().split("\n")[0].strip()

        # The unit's command and environment, its folders moved into the test's; a minute of
        # CheckTime lasts half a second, so the report and the reply come within seconds.
        env = unit_environment(unit)
        if "TZ" in os.environ:  # the zone the request's times were written in
            env["TZ"] = os.environ["TZ"]
        env.update({"PATH": "/usr/bin:/bin", "HOME": state, "STATION_DIR": station_dir,
                    "XDG_RUNTIME_DIR": os.path.join(work, "run"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
                    "STATE_DIRECTORY": state, "BL_MINUTE_MS": "500"})
        command = unit[("Service", "ExecStart")][0].split()
        command[0] = os.path.join(root, command[0].lstrip("/"))
        print("the unit's settings not applied to this run (systemd alone sets them up): "
              "SystemCallFilter, SystemCallArchitectures, RestrictAddressFamilies, RestrictNamespaces, "
              "LockPersonality, RestrictRealtime, RestrictSUIDSGID, ProtectClock, ProtectKernelModules, "
              "ProtectKernelLogs, PrivateUsers, DevicePolicy, RemoveIPC, the watchdog")
        if not kernel_has_mdwe():
            print("not applied either: MemoryDenyWriteExecute (this kernel has no PR_SET_MDWE)")
        stderr_path = os.path.join(work, "stderr.txt")
        with open(stderr_path, "wb") as stderr:
            program = subprocess.Popen(sandboxed(command, os.path.dirname(work), user, writable), env=env, cwd=state,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                       preexec_fn=sandbox_limits)
        replies = os.path.join(servers.maildir("u40"), "new")
        answered = wait_for(lambda: program.poll() is None and os.listdir(replies), 90)
        if not check(answered, "no reply mail came"):
            print(open(stderr_path, "rb").read().decode(errors="replace"))
            return
        running = processes_running(command[0])
        if check(len(running) == 1, f"processes running the program: {running}"):
            check(not_dumpable(running[0]), "the running program is dumpable (its memory holds the secrets)")
        grants = oauth.control({"op": "stats"})["refresh_grants"]
        check(grants[:1] == [saved_token], "the program did not sign in with the refresh token --authorize saved")

        reply_path = os.path.join(replies, os.listdir(replies)[0])
        reply = email.message_from_binary_file(open(reply_path, "rb"), policy=email.policy.default)
        check(reply["Subject"] == "report", f"reply subject {reply['Subject']}")
        check("operator@test.example" in reply["To"], f"reply to {reply['To']}")
        check("u01@test.example" in reply["From"], f"reply from {reply['From']}")
        attachments = {part.get_filename(): part.get_payload(decode=True)
                       for part in reply.walk() if part.get_filename()}
        spool = os.path.join(state, "requests")
        check(wait_for(lambda: any(n.startswith("2") for n in os.listdir(spool)), 30),
              f"no folder in the spool is Sent: {os.listdir(spool)}")
        sent = [n for n in os.listdir(spool) if n.startswith("2")]
        if check(len(sent) == 1, f"spool {os.listdir(spool)}"):
            for name in ("request.txt", "report.txt"):
                check(attachments.get(name) == open(os.path.join(spool, sent[0], name), "rb").read(),
                      f"the reply's {name} is not the spool's")
        report = attachments.get("report.txt", b"").decode("cp1251").split("\r\n")
        check(len(report) > 2 and "Значение" in "".join(report), f"report.txt: {report[:5]}")
        check("Tank1_Level" in attachments.get("request.txt", b"").decode("cp1251"), "request.txt")
        check(attachments.get("chart.png", b"").startswith(b"\x89PNG"), "the reply has no chart")

        # SIGTERM to the program, as systemd sends it.
        for pid in running:
            os.kill(pid, signal.SIGTERM)
        try:
            code = program.wait(60)
        except subprocess.TimeoutExpired:
            check(False, "the program did not end on SIGTERM")
            return
        check(code == 0, f"the program ended with {code} on SIGTERM")
        clients = run([station, "clients", station_dir]).strip()
        check(clients == "0", f"{clients} programs still connected to the station after the stop")
        check(not [n for n in os.listdir(spool) if n.startswith(".")], f"half-written entries: {os.listdir(spool)}")

        log_lines = open(log_file, "rb").read().decode("cp1251").split("\r\n")[:-1]
        stderr_lines = [line for line in open(stderr_path, "rb").read().decode().splitlines() if EVENT_LINE.match(line)]
        check(log_lines == stderr_lines, "the event-log lines on the standard error are not those of the file")
        check(log_lines and log_lines[-1].endswith(": Остановка по сигналу SIGTERM"), f"last line {log_lines[-1:]}")
        notes = [line for line in log_lines if "Файл настроек" in line]
        check(not notes, f"the sample configuration has keys the program does not read: {notes}")
        for line in log_lines:
            print("    " + line)
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        servers.stop()
        oauth.stop()


# ---------------------------------------------------------------------------------------------
# 5. and 6.

def check_unit_with_systemd(root, work):
    step("systemd-analyze verify")
    if shutil.which("systemd-analyze") is None:
        print("skipped: systemd is not installed here")
        return
    # The unit as installed, its program taken from the unpacked tree (verify checks that the
    # command exists); everything else it names (targets, users' folders) from this system.
    folder = os.path.join(work, "unit")
    os.makedirs(folder)
    unit = os.path.join(folder, os.path.basename(UNIT))
    text = open(os.path.join(root, UNIT)).read()
    text = re.sub(r"^ExecStart=/", f"ExecStart={root}/", text, flags=re.M)
    with open(unit, "w") as f:
        f.write(text)
    done = subprocess.run(["systemd-analyze", "verify", unit], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = done.stdout.decode(errors="replace")
    print(out, end="")
    check(done.returncode == 0 and out.strip() == "", "systemd-analyze verify found problems in the unit")

    step("systemd-analyze security --offline=yes")
    done = subprocess.run(["systemd-analyze", "security", "--offline=yes", unit], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    out = done.stdout.decode(errors="replace")
    print("\n".join(line for line in out.splitlines() if line.startswith(("✗", "→"))))
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out)
    if check(found is not None, "systemd-analyze security gave no overall exposure"):
        check(float(found.group(1)) <= MAX_EXPOSURE,
              f"the unit's exposure is {found.group(1)}, more than {MAX_EXPOSURE}")


def check_lintian(deb):
    step("lintian")
    if shutil.which("lintian") is None:
        check(False, "lintian is not installed (scripts/setup.sh installs it)")
        return
    done = subprocess.run(["lintian", "--tag-display-limit", "0", deb], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    out = done.stdout.decode(errors="replace")
    print(out, end="")
    errors = [line for line in out.splitlines() if line.startswith("E:")]
    check(not errors, f"lintian reports {len(errors)} errors")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    a = parser.parse_args()
    work = tempfile.mkdtemp(prefix="brisklane-package-")
    os.chmod(work, 0o755)  # the program runs as an unprivileged user from the unpacked tree
    try:
        deb = build_package(os.path.abspath(a.build), os.path.join(work, "out"))
        root, control = os.path.join(work, "root"), os.path.join(work, "control")
        run(["dpkg-deb", "-x", deb, root])
        check_contents(deb)
        check_control(deb, root, control, a.version)
        check_unpacked(root, control, a.version, a.source)
        check_unit_with_systemd(root, work)
        check_lintian(deb)
        skipped = os.geteuid() != 0
        if skipped:
            print("skipped: the program's run with real mail servers needs root (dovecot reads mail as nobody)")
        else:
            run_dir = os.path.join(work, "run")
            os.makedirs(run_dir)
            answer_a_request(root, a.source, run_dir)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed:\n  " + "\n  ".join(failures))
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
