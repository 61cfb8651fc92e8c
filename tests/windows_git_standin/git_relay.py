#!/usr/bin/env python3
"""Runs the Linux git for the stand-in git.exe of the Windows test lane.

Wine cannot start a Linux program with pipes, so the Windows tests start a
small Windows git.exe that connects here over loopback TCP; this relay runs
the real git with the arguments, environment and directory it is sent and
streams the three standard streams and the exit code back.

  git_relay.py start --port-file FILE [--log FILE] [--idle SECONDS]
  git_relay.py stop --port-file FILE

`start` binds 127.0.0.1 on a port of the system's choosing, leaves the
relay running in the background and writes "<port> <token> <pid>" to the
port file, readable by its owner only; every connection must present the
token first. The relay ends when `stop` asks it to, when the process that
ran `start` (the test driver) is gone, or after `--idle` seconds (default
30 minutes) without a connection.

Each git runs in a process group of its own and carries a session tag in
its environment, which everything it starts inherits. When a connection
drops before git has finished (the stand-in was terminated), every process
of the group and every process carrying the tag is killed, including those
that left the group.

Wire format, both ways: frames of one type byte, a 4-byte big-endian
payload length and the payload.
  client -> relay: T token (first), A argument, a argument that is a
      path, E "NAME=VALUE", e "NAME=VALUE" whose value is a path,
      D directory, S start git; then I standard-input bytes, C end of standard input,
      P stream (b"1" or b"2") the client can no longer write.
    or, instead of S: Q how many processes the relays started hold
      "NAME=VALUE" in their environment (4-byte target: wait until there
      are none when 0, else until there are at least that many; 4-byte
      longest wait in milliseconds; then "NAME=VALUE"), K stop the relay.
  relay -> client: O standard output, R standard error, X 4-byte exit
      code, F git could not be started (message), N 4-byte process count.
"""

import argparse
import hmac
import os
import re
import secrets
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HEADER = struct.Struct(">cI")
MAX_CONTROL_PAYLOAD = 1 << 20
CHUNK = 1 << 16
HANDSHAKE_TIMEOUT = 30.0
TAG_NAME = b"QEL_GIT_RELAY_SESSION"
KILL_PATIENCE = 5.0


class Closed(Exception):
    """The peer closed the connection."""


def recv_exact(sock, size):
    parts = []
    while size > 0:
        part = sock.recv(min(size, CHUNK))
        if not part:
            raise Closed()
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


def read_frame(sock, limit=MAX_CONTROL_PAYLOAD):
    kind, length = HEADER.unpack(recv_exact(sock, HEADER.size))
    if length > limit:
        raise Closed()
    return kind, recv_exact(sock, length)


class Sender:
    """Frames from several threads, each sent whole."""

    def __init__(self, sock):
        self._sock = sock
        self._lock = threading.Lock()
        self.broken = False

    def send(self, kind, payload=b""):
        with self._lock:
            if self.broken:
                return False
            try:
                self._sock.sendall(HEADER.pack(kind, len(payload)) + payload)
                return True
            except OSError:
                self.broken = True
                return False


def start_time(pid):
    """The kernel's start time of a process, to tell it from a later one
    with the same id; None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except OSError:
        return None
    return text[text.rindex(b")") + 2 :].split()[19]


def environment_of(pid):
    """The environment a process started with; empty for a zombie or a
    process that cannot be read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return environ.read().split(b"\0")
    except OSError:
        return []


def started_here(entries):
    return any(entry.startswith(TAG_NAME + b"=") for entry in entries)


def processes_with(entry):
    """Live processes started by a relay (or by what it started) whose
    environment holds `entry` (b"NAME=VALUE"). Wine's own processes may
    carry a Windows program's variables too, and never count."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            entries = environment_of(name)
            if entry in entries and started_here(entries):
                found.append(int(name))
    return found


def kill_tagged(entry):
    """SIGKILL to every process holding `entry`; how many were found."""
    pids = processes_with(entry)
    for pid in pids:
        try:
            # Through a pidfd, re-checked, so that a process that ended and
            # whose id was reused in the meantime is never hit.
            fd = os.pidfd_open(pid)
        except OSError:
            continue
        try:
            if entry in environment_of(pid):
                signal.pidfd_send_signal(fd, signal.SIGKILL)
        except OSError:
            pass
        finally:
            os.close(fd)
    return len(pids)


DRIVE_LINK = re.compile(rb"^(/.*?/dosdevices/[a-z]:)(/.*)?$", re.DOTALL)


def through_drive_link(path):
    """Wine names a file on drive C: (or any drive but Z:) through the
    prefix's "dosdevices/c:" link; git keeps the path it was given in
    places (a clone's remote URL) and resolves it in others (a worktree's
    gitdir). The link is resolved here, so that every path git records can
    be read back on the Windows side through drive Z:."""
    match = DRIVE_LINK.match(path)
    if match is None:
        return path
    root = os.path.realpath(match.group(1)).rstrip(b"/")
    return root + (match.group(2) or b"") or b"/"


class Session:
    """One connection: one git run, or a query, or a stop request."""

    counter = 0
    counter_lock = threading.Lock()

    def __init__(self, relay, sock):
        self.relay = relay
        self.sock = sock
        self.sender = Sender(sock)
        with Session.counter_lock:
            Session.counter += 1
            number = Session.counter
        self.tag = TAG_NAME + b"=%d.%d" % (os.getpid(), number)
        self.process = None
        self.reaped = False
        self.finished = False
        self.state_lock = threading.Lock()
        self.closed_streams = set()

    def run(self):
        try:
            self._serve()
        except (Closed, OSError):
            pass
        finally:
            self.relay.session_ended(self)
            try:
                self.sock.close()
            except OSError:
                pass

    def _serve(self):
        self.sock.settimeout(HANDSHAKE_TIMEOUT)
        kind, payload = read_frame(self.sock)
        if kind != b"T" or not hmac.compare_digest(payload, self.relay.token):
            return
        args, env, cwd = [], {}, None
        while True:
            kind, payload = read_frame(self.sock)
            if kind == b"A":
                args.append(payload)
            elif kind == b"a":
                args.append(through_drive_link(payload))
            elif kind in (b"E", b"e"):
                name, sep, value = payload.partition(b"=")
                if sep and name:
                    env[name] = through_drive_link(value) if kind == b"e" else value
            elif kind == b"D":
                cwd = through_drive_link(payload)
            elif kind == b"S":
                break
            elif kind == b"Q":
                self._answer_query(payload)
                return
            elif kind == b"K":
                self.relay.request_stop()
                self.sender.send(b"N", struct.pack(">I", 0))
                return
            else:
                return
        self.sock.settimeout(None)
        self._run_git(args, env, cwd)

    def _answer_query(self, payload):
        if len(payload) < 8:
            return
        target, wait_ms = struct.unpack(">II", payload[:8])
        entry = payload[8:]
        deadline = time.monotonic() + wait_ms / 1000.0
        while True:
            count = len(processes_with(entry))
            settled = count == 0 if target == 0 else count >= target
            if settled or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        self.sender.send(b"N", struct.pack(">I", count))

    def _run_git(self, args, forwarded, cwd):
        # The caller's GIT_* variables replace this side's, so that one it
        # has removed stays removed.
        env = {k: v for k, v in os.environb.items() if not k.startswith(b"GIT_")}
        env.update(forwarded)
        name, _, value = self.tag.partition(b"=")
        env[name] = value
        if cwd is not None and not os.path.isdir(cwd):
            cwd = None
        try:
            process = subprocess.Popen(
                [b"git"] + args,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                cwd=cwd,
                env=env,
                start_new_session=True,
            )
        except OSError as error:
            self.sender.send(b"F", f"cannot run git: {error}".encode("utf-8", "replace"))
            return
        with self.state_lock:
            self.process = process
        pumps = [
            threading.Thread(target=self._pump, args=(process.stdout, b"O", b"1"), daemon=True),
            threading.Thread(target=self._pump, args=(process.stderr, b"R", b"2"), daemon=True),
        ]
        for pump in pumps:
            pump.start()
        finisher = threading.Thread(target=self._finish, args=(pumps,), daemon=True)
        finisher.start()
        self._feed_stdin(process)
        with self.state_lock:
            finished = self.finished
        if not finished:
            # The stand-in went away while git was still at work.
            self.kill_everything()
        finisher.join()

    def _feed_stdin(self, process):
        stdin = process.stdin
        while True:
            try:
                kind, payload = read_frame(self.sock, limit=CHUNK)
            except (Closed, OSError):
                break
            if kind == b"I" and stdin is not None:
                try:
                    stdin.write(payload)
                    stdin.flush()
                except (BrokenPipeError, OSError, ValueError):
                    stdin = self._close_quietly(stdin)
            elif kind == b"C" and stdin is not None:
                stdin = self._close_quietly(stdin)
            elif kind == b"P":
                with self.state_lock:
                    self.closed_streams.add(payload)
        self._close_quietly(stdin)

    @staticmethod
    def _close_quietly(stream):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass
        return None

    def _pump(self, stream, kind, stream_id):
        fd = stream.fileno()
        try:
            while True:
                data = os.read(fd, CHUNK)
                if not data:
                    break
                with self.state_lock:
                    unwanted = stream_id in self.closed_streams
                if unwanted:
                    # The stand-in's own stream is closed: close git's too, so
                    # that git meets a broken pipe as it would there.
                    break
                self.sender.send(kind, data)
        except OSError:
            pass
        finally:
            stream.close()

    def _finish(self, pumps):
        for pump in pumps:
            pump.join()
        process = self.process
        # Wait without reaping: while git is an unreaped zombie its process
        # group id cannot be reused, so a kill of the group stays safe.
        try:
            os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            pass
        with self.state_lock:
            code = process.wait()
            self.reaped = True
            self.finished = True
        if code < 0:
            code = 128 - code
        self.sender.send(b"X", struct.pack(">I", code & 0xFFFFFFFF))
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def kill_everything(self):
        deadline = time.monotonic() + KILL_PATIENCE
        while True:
            with self.state_lock:
                if self.process is not None and not self.reaped:
                    try:
                        os.killpg(self.process.pid, signal.SIGKILL)
                    except OSError:
                        pass
            if kill_tagged(self.tag) == 0 or time.monotonic() >= deadline:
                return
            time.sleep(0.01)


class Relay:
    def __init__(self, listener, token, port_file, watched, idle):
        self.listener = listener
        self.token = token
        self.port_file = port_file
        self.watched = watched
        self.idle = idle
        self.sessions = set()
        self.lock = threading.Lock()
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()

    def request_stop(self):
        self.stopping.set()

    def session_ended(self, session):
        with self.lock:
            self.sessions.discard(session)
            self.last_activity = time.monotonic()

    def watched_is_alive(self):
        pid, started = self.watched
        return start_time(pid) == started

    def idle_too_long(self):
        with self.lock:
            return not self.sessions and time.monotonic() - self.last_activity > self.idle

    def serve(self):
        self.listener.settimeout(0.5)
        while not self.stopping.is_set():
            if not self.watched_is_alive() or self.idle_too_long():
                break
            try:
                conn, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            if peer[0] != "127.0.0.1":
                conn.close()
                continue
            conn.settimeout(None)
            session = Session(self, conn)
            with self.lock:
                self.sessions.add(session)
                self.last_activity = time.monotonic()
            threading.Thread(target=session.run, daemon=True).start()
        self.shutdown()

    def shutdown(self):
        self.listener.close()
        with self.lock:
            sessions = list(self.sessions)
        for session in sessions:
            with session.state_lock:
                running = not session.finished
            if running:
                session.kill_everything()
        # Whatever any session left behind, also after a normal exit.
        kill_tagged_prefix(TAG_NAME + b"=%d." % os.getpid())
        remove_port_file(self.port_file, os.getpid())


def kill_tagged_prefix(prefix):
    for name in os.listdir("/proc"):
        if name.isdigit():
            for entry in environment_of(name):
                if entry.startswith(prefix):
                    kill_tagged(entry)
                    break


def read_port_file(path):
    try:
        with open(path, "rb") as file:
            port, token, pid = file.read().split()
        return int(port), token, int(pid)
    except (OSError, ValueError):
        return None


def remove_port_file(path, pid):
    state = read_port_file(path)
    if state is not None and state[2] == pid:
        try:
            os.unlink(path)
        except OSError:
            pass


def write_port_file(path, port, token, pid):
    temporary = f"{path}.{os.getpid()}.tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as file:
        file.write(b"%d %s %d\n" % (port, token, pid))
    os.replace(temporary, path)


def ask_to_stop(path):
    """Stops the relay named by the port file; its pid, or None."""
    state = read_port_file(path)
    if state is None:
        return None
    port, token, pid = state
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(HEADER.pack(b"T", len(token)) + token + HEADER.pack(b"K", 0))
            try:
                read_frame(sock)
            except (Closed, OSError):
                pass
    except OSError:
        pass
    # The relay stops accepting within half a second; wait for it to go.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if start_time(pid) is None or is_zombie(pid):
            break
        time.sleep(0.05)
    try:
        os.unlink(path)
    except OSError:
        pass
    return pid


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
        return text[text.rindex(b")") + 2 :].split()[0] == b"Z"
    except OSError:
        return True


def command_start(options):
    ask_to_stop(options.port_file)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    token = secrets.token_hex(16).encode("ascii")
    watched_pid = os.getppid()
    watched = (watched_pid, start_time(watched_pid))
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        try:
            os.setsid()
            null = os.open(os.devnull, os.O_RDWR)
            log = os.open(options.log or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
            os.dup2(null, 0)
            os.dup2(log, 1)
            os.dup2(log, 2)
            os.close(null)
            os.close(log)
            relay = Relay(listener, token, options.port_file, watched, options.idle)
            signal.signal(signal.SIGTERM, lambda *_: relay.request_stop())
            relay.serve()
        finally:
            os._exit(0)
    listener.close()
    write_port_file(options.port_file, port, token, child)
    print(f"git relay {child} listening on 127.0.0.1:{port}")
    return 0


def command_stop(options):
    pid = ask_to_stop(options.port_file)
    if pid is None:
        print("no git relay was running")
    else:
        print(f"git relay {pid} stopped")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start")
    start.add_argument("--port-file", required=True)
    start.add_argument("--log")
    # The lane's end is noticed through its driver; the idle limit bounds
    # a relay whose driver hangs, and must outlast the longest stretch of
    # the lane's tests that run no git.
    start.add_argument("--idle", type=float, default=1800.0)
    stop = commands.add_parser("stop")
    stop.add_argument("--port-file", required=True)
    options = parser.parse_args()
    if options.command == "start":
        return command_start(options)
    return command_stop(options)


if __name__ == "__main__":
    sys.exit(main())
