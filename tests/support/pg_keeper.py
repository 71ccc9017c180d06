#!/usr/bin/env python3
"""Throwaway PostgreSQL 15 servers for the Windows test programs under wine.

A Windows program cannot run Debian's PostgreSQL itself, so this keeper runs
on the Linux side (started and ended by a ctest fixture) and makes the
servers for it: every connection to its control port is one cluster, made
the way tests/support/pg_cluster.cpp makes one (initdb in a temporary folder,
the server as the package's postgres user when run as root, a Unix socket in
the folder and 127.0.0.1 at a free port, trusted socket logins, passwords over
TCP), and removed when that connection closes, whether the program ended or
died. The Windows half of PgCluster (pg_cluster_win.cpp) is its client.

  pg_keeper.py start STATE   starts a keeper in the background and writes
                             its control port to STATE once it listens
  pg_keeper.py stop STATE    ends the keeper of STATE and every server it runs

Requests and answers are one JSON object a line. Texts that need not be
UTF-8 (SQL, psql's output) travel as hex:
  {"op":"start"}                     -> {"ok":true,"port":P,"password":PW}
  {"op":"stop","immediate":false}    -> {"ok":true}
  {"op":"createdb","name":N,"owner":O}
  {"op":"psql","database":D,"sql":HEX} -> {"ok":..,"output":HEX}
Every failed request answers {"ok":false,"error":TEXT}.
"""

import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
SERVER_USER = "postgres"
# A keeper nobody talks to for this long ends itself (a run that was cut
# short never sends the stop).
IDLE_LIMIT_S = 3600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    def __init__(self):
        self.root = os.geteuid() == 0
        self.folder = None
        self.server = None
        self.port = 0
        self.password = secrets.token_hex(16)
        self.made = False

    def run(self, argv, as_server_user=False):
        if as_server_user and self.root:
            argv = ["/usr/sbin/runuser", "-u", SERVER_USER, "--"] + argv
        p = subprocess.run(argv, cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (os.path.basename(argv[4 if as_server_user and self.root else 0]),
                                                  p.stdout.decode(errors="replace")))
        return p.stdout

    def init(self):
        self.folder = tempfile.mkdtemp(prefix="qvr-pg-")
        if self.root:
            pw = pwd.getpwnam(SERVER_USER)
            os.chown(self.folder, pw.pw_uid, pw.pw_gid)
        self.run([PG_BIN + "/initdb", "-D", self.folder + "/data", "-U", "postgres", "--auth-local=trust",
                  "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"], True)
        self.made = True

    def ready(self):
        return subprocess.run([PG_BIN + "/pg_isready", "-q", "-h", self.folder, "-p", str(self.port), "-t", "1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def start(self):
        if self.server is not None:
            return
        if not self.made:
            self.init()
        log = self.folder + "/server.log"
        for attempt in range(3):
            if self.port == 0 or attempt > 0:
                self.port = free_port()
            argv = [PG_BIN + "/postgres", "-D", self.folder + "/data", "-p", str(self.port), "-k", self.folder,
                    "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=200", "-c", "shared_buffers=32MB",
                    "-c", "track_commit_timestamp=on", "-c", "fsync=off", "-c", "synchronous_commit=off",
                    "-c", "full_page_writes=off"]
            extra = {}
            if self.root:
                pw = pwd.getpwnam(SERVER_USER)
                extra = {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}
            with open(log, "ab") as out:
                self.server = subprocess.Popen(argv, cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT, start_new_session=True, **extra)
            for _ in range(300):
                if self.server.poll() is not None:
                    break  # it ended: most likely the port was taken
                if self.ready():
                    # The superuser's password, for logins over TCP (the only
                    # way in from Windows).
                    self.psql("postgres", ("ALTER ROLE postgres PASSWORD '%s'" % self.password).encode())
                    return
                time.sleep(0.1)
            self.stop(True)
        with open(log, "rb") as f:
            raise RuntimeError("the server did not start: " + f.read().decode(errors="replace"))

    def stop(self, immediate=False):
        if self.server is None:
            return
        # SIGINT: fast shutdown; SIGQUIT: immediate, as after a crash.
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGQUIT if immediate else signal.SIGINT)
        self.server.wait()
        self.server = None

    def createdb(self, name, owner):
        argv = [PG_BIN + "/createdb", "-h", self.folder, "-p", str(self.port), "-U", "postgres"]
        if owner:
            argv += ["-O", owner]
        self.run(argv + [name])

    def psql(self, database, sql):
        return self.run([PG_BIN + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.folder,
                         "-p", str(self.port), "-U", "postgres", "-d", database, "-c", sql])

    def remove(self):
        self.stop(True)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class Keeper:
    def __init__(self):
        self.lock = threading.Lock()
        self.clusters = set()
        self.last = time.monotonic()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.quit = threading.Event()
        self.answered = threading.Event()  # the quit request has its answer

    def answer(self, cluster, request):
        op = request.get("op")
        if op == "start":
            cluster.start()
            return {"ok": True, "port": cluster.port, "password": cluster.password}
        if op == "stop":
            cluster.stop(bool(request.get("immediate")))
            return {"ok": True}
        if op == "createdb":
            cluster.createdb(request["name"], request.get("owner", ""))
            return {"ok": True}
        if op == "psql":
            try:
                return {"ok": True, "output": cluster.psql(request["database"], bytes.fromhex(request["sql"])).hex()}
            except RuntimeError as e:
                return {"ok": False, "error": str(e), "output": ""}
        if op == "quit":
            # Every other program's server goes before the answer, so the
            # fixture's end is the end of them all.
            self.quit.set()
            self.listener.close()
            with self.lock:
                others = [c for c in self.clusters if c is not cluster]
            for c in others:
                c.remove()
            return {"ok": True}
        return {"ok": False, "error": "unknown request"}

    def serve(self, conn):
        cluster = Cluster()
        with self.lock:
            self.clusters.add(cluster)
        try:
            with conn, conn.makefile("rwb") as f:
                for line in f:
                    self.last = time.monotonic()
                    try:
                        reply = self.answer(cluster, json.loads(line))
                    except Exception as e:  # every failure goes back to the test
                        reply = {"ok": False, "error": str(e)}
                    f.write(json.dumps(reply).encode() + b"\n")
                    f.flush()
                    if self.quit.is_set():
                        self.answered.set()
                        break
        except OSError:
            pass
        finally:
            cluster.remove()
            with self.lock:
                self.clusters.discard(cluster)
            self.last = time.monotonic()

    def run(self):
        self.listener.settimeout(5)
        while not self.quit.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                with self.lock:
                    idle = not self.clusters and time.monotonic() - self.last > IDLE_LIMIT_S
                if idle:
                    break
                continue
            except OSError:
                break
            conn.settimeout(None)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()
        if self.quit.is_set():
            self.answered.wait(120)
        with self.lock:
            left = list(self.clusters)
        for c in left:
            c.remove()


def start(state):
    keeper = Keeper()
    pid = os.fork()
    if pid:
        keeper.listener.close()
        with open(state + ".tmp", "w") as f:
            f.write("%d\n%d\n" % (keeper.port, pid))
        os.replace(state + ".tmp", state)
        return 0
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    keeper.run()
    os._exit(0)


def stop(state):
    try:
        with open(state) as f:
            port, pid = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        return 0  # nothing was started
    status = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=120) as s, s.makefile("rwb") as f:
            f.write(b'{"op":"quit"}\n')
            f.flush()
            if not json.loads(f.readline() or "{}").get("ok"):
                status = 1
    except (OSError, ValueError):
        print("pg_keeper: no keeper answers on port %d (pid %d)" % (port, pid), file=sys.stderr)
        status = 1
    os.unlink(state)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: pg_keeper.py start|stop STATE")
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
