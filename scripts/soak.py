#!/usr/bin/env python3
"""Soak run: qvrscannerd under load, faults and bad input, then checks.

One controller drives mohaa-sim's roster (on its stdin) and starts one
qvrclient-sim per player under the same name, so the clients always match the
server's players. Over SECONDS (default 600) it runs, on 127.0.0.1 only:
64 player slots churning (join, leave, rename, reconnect on another port),
clean, forbidden-settings, invalid-file and screenshot-sending clients, a
stretch with 20 % of the server's datagrams dropped, a stretch with the server
silent, 1000 junk TCP connections to the client port, bans through
qvrscannerd's stdin, and one kill -9 of qvrscannerd with a restart. Then it
checks and prints: no crash, every ban made before the kill present after it,
every banned and every bad player kicked, the clean count matching the clean
clients, resident memory at the end against an early sample, every log line
whole. Exit status 0 when every check passes, 1 otherwise, 2 when the run
could not be set up.

Usage: soak.py SECONDS BIN_DIR WORK_DIR
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

CLIENT_PORT = 25120  # qvrscannerd's default; main() picks a free one and sets CLIENTPORT
PASSWORD = "soak-rcon-password"
SLOTS = 64
STAMP = re.compile(r"^\d{1,2}-\d{1,2}-\d{4} \d\d:\d\d:\d\d ")
STAMP_ANYWHERE = re.compile(r"(?<!\d)\d{1,2}-\d{1,2}-\d{4} \d\d:\d\d:\d\d ")
SEPARATOR = "-" * 40  # the log file's line between two runs
BANNED = re.compile(r"^banned (.*) \([0-9.]+\) for \d+ minutes$")  # qvrscannerd's confirmation of a ban


def now():
    return time.monotonic()


class Proc:
    """A child with its stdout read line by line on a thread of its own."""

    def __init__(self, argv, cwd=None, env=None, stdin=False, on_line=None, stderr_path=None, keep=True,
                 stdout_path=None):
        self.on_line = on_line
        self.copy = open(stdout_path, "a", encoding="utf-8") if stdout_path else None
        self.lines = [] if keep else None
        self.lock = threading.Lock()
        err = open(stderr_path, "ab") if stderr_path else subprocess.DEVNULL
        self.p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=err, bufsize=0)
        if stderr_path:
            err.close()
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()

    def _read(self):
        for raw in self.p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if self.lines is not None:
                with self.lock:
                    self.lines.append((now(), line))
            if self.copy:
                self.copy.write(line + "\n")
                self.copy.flush()
            if self.on_line:
                self.on_line(line)

    def send(self, line):
        try:
            self.p.stdin.write((line + "\n").encode())
            self.p.stdin.flush()
            return True
        except (BrokenPipeError, OSError, ValueError):
            return False

    def alive(self):
        return self.p.poll() is None

    def wait_line(self, pattern, timeout, since=0.0):
        rx = re.compile(pattern)
        end = now() + timeout
        while now() < end:
            with self.lock:
                for t, line in self.lines:
                    if t >= since and rx.search(line):
                        return line
            if not self.alive() and not self.t.is_alive():
                return None
            time.sleep(0.1)
        return None

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.alive():
            try:
                self.p.send_signal(sig)
                self.p.wait(timeout)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.t.join(2)


def status_kb(pid, key):
    """A kB figure of /proc/PID/status (key e.g. VmRSS, VmHWM); None when the
    process is gone or has no such line."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


GAME_DATA_FILES = ["SY264.qvr", "AF302.qvr", "YE921.qvr", "5E9B7.qvr", "TCM01.qvr", "TCM02.qvr"]


def prepare_run_folder(bindir, work, files, opener):
    """Fills a work folder (with config/, bin/ and run/Database/ made) for
    qvrscannerd: bin/xdg-open, a stand-in for the desktop's opener whose
    script is opener; the six game-data files in run/Database (the first
    packed from the records file files, the others empty). Returns (the
    environment for qvrscannerd: settings under config/, bin/ first on PATH;
    the failed qvrdb run or None)."""
    stub = os.path.join(work, "bin", "xdg-open")
    with open(stub, "w") as f:
        f.write(opener)
    os.chmod(stub, 0o755)
    for i, n in enumerate(GAME_DATA_FILES):
        out = os.path.join(work, "run/Database", n)
        src = files if i == 0 else os.devnull
        r = subprocess.run([os.path.join(bindir, "qvrdb"), "pack", out, src], capture_output=True)
        if r.returncode != 0:
            return None, r
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    env["PATH"] = os.path.join(work, "bin") + os.pathsep + env.get("PATH", "")
    return env, None


def pick_free_port():
    """A TCP port that nobody listens on now (the kernel's pick, released again)."""
    for _ in range(20):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port_free(port):
            return port
    return 0


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class Player:
    def __init__(self, name, kind, port):
        self.name = name
        self.kind = kind            # clean | shot | cheats | invalid | banned
        self.port = port
        self.joined = now()
        self.client = None
        self.client_due = now() + 1.0
        self.kicked = False
        self.banned = False
        self.renames = 0


class Soak:
    def __init__(self, seconds, bindir, work):
        self.D = seconds
        self.bin = bindir
        self.work = work
        self.rng = random.Random(20240607)
        self.lock = threading.RLock()
        self.players = {}           # name -> Player, as the controller put them on the server
        self.slots = {}             # slot -> name, from the simulator's own lines
        self.next_port = 30000
        self.serial = 0
        self.kicked_names = []      # (time, name) from "kicked S NAME"
        self.bans = []              # (time, name, present, command)
        self.ghosts = []            # banned by name, not yet on the server
        self.departed_bad = []      # bad players that left without a kick (none expected)
        self.expect_kick = []       # players that must be kicked by the end
        self.refused_joins = []     # joins the full server turned away
        self.sim_lines = []         # (time, line) of the simulator, for the traces of a failed check
        self.shots_requested = 0
        self.scanner = None
        self.scanner_starts = 0
        self.kill_time = None
        self.restart_time = None
        self.rss = []               # (time, pid, kB)
        self.crashes = []
        self.junk_stats = {"opened": 0, "failed": 0, "long_silent": 0, "long_closed_by_scanner": 0}
        self.results = []
        self.stop_all = threading.Event()
        self.churn_on = False
        self.start = now()

    # ---- set-up --------------------------------------------------------------
    def setup(self):
        for d in ("config/QVRScanner", "run/Database", "run/DB", "bin", "clients"):
            os.makedirs(os.path.join(self.work, d), exist_ok=True)
        # The clean clients' files and the game-data database that allows them;
        # a stand-in for the desktop's opener, so a received screenshot opens nothing.
        self.files = os.path.join(self.work, "files.tsv")
        with open(self.files, "w") as f:
            for i in range(40):
                digest = "".join(self.rng.choice("0123456789abcdef") for _ in range(64))
                f.write(f"main/pak{i}.pk3\t{digest}\t{100000 + i}\tsoak file {i}\n")
        self.env, failed = prepare_run_folder(self.bin, self.work, self.files,
                                              '#!/bin/sh\necho "$1" >> "$(dirname "$0")/opened.txt"\n')
        if failed:
            raise SystemExit(f"soak: qvrdb pack failed: {failed.stderr.decode()}")
        self.jpeg = os.path.join(self.work, "shot.jpg")
        with open(self.jpeg, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(self.rng.randrange(256) for _ in range(3000)) + b"\xff\xd9")

    def start_sim(self):
        self.sim_port = None  # before the start: the reader thread may see the line at once
        self.sim = Proc([os.path.join(self.bin, "mohaa-sim"), "--port", "0", "--password", PASSWORD,
                         "--max-clients", str(SLOTS), "--map", "obj/obj_team2", "--gametype", "4",
                         "--zombie-seconds", "3", "--seed", "7"],
                        stdin=True, on_line=self.on_sim_line, stderr_path=os.path.join(self.work, "sim.err"),
                        keep=False, stdout_path=os.path.join(self.work, "sim.out"))
        end = now() + 10
        while now() < end and self.sim_port is None:
            time.sleep(0.05)
        if self.sim_port is None:
            raise SystemExit("soak: mohaa-sim did not start")
        with open(os.path.join(self.work, "config/QVRScanner/QVRScanner.ini"), "w") as f:
            f.write("[QVRScanner]\nSERVERHOST=127.0.0.1\nSERVERPORT=%d\nSERVERLABEL=Soak Server\n"
                    "SCANNERADDRESS=127.0.0.1\nCLIENTURL=http://example.invalid/qvrclient\n"
                    "REMEMBERRCON=1\nRCONPASSWORD=%s\nENABLELOG=1\nNOCLIENTKICK=0\nCLIENTPORT=%d\n"
                    % (self.sim_port, PASSWORD, CLIENT_PORT))

    def on_sim_line(self, line):
        with self.lock:
            self.sim_lines.append((now(), line))
        m = re.match(r"listening on [0-9.]+:(\d+)", line)
        if m:
            self.sim_port = int(m.group(1))
            return
        if line.startswith("rcon: say QVR II - Players "):
            self.last_counts = f"{line[len('rcon: say '):]} (at {now() - self.start:.0f} s)"
            return
        with self.lock:
            m = re.match(r"joined (\d+) (.*)$", line)
            if m:
                self.slots[int(m.group(1))] = m.group(2)
                return
            m = re.match(r"renamed (\d+) (.*) -> (.*)$", line)
            if m:
                self.slots[int(m.group(1))] = m.group(3)
                return
            m = re.match(r"error: server full, (.*) not joined$", line)
            if m:
                # Never on the server: nothing for the scanner to do about it.
                p = self.players.pop(m.group(1), None)
                if p:
                    self.refused_joins.append(p.name)
                    if p in self.expect_kick:
                        self.expect_kick.remove(p)
                    self.stop_client(p)
                return
            m = re.match(r"kicked (\d+) (.*)$", line)
            if m:
                name = m.group(2)
                self.kicked_names.append((now(), name))
                p = self.players.get(name)
                if p:
                    p.kicked = True
                return
            m = re.match(r"left (\d+) (.*)$", line)
            if m:
                # A kicked player leaves without its name: take it from the slot.
                slot = int(m.group(1))
                name = self.slots.pop(slot, None) or m.group(2)
                p = self.players.get(name)
                if p and p.kicked:
                    self.players.pop(name, None)
                    self.stop_client(p)

    # ---- the scanner -----------------------------------------------------------
    def start_scanner(self):
        self.scanner_starts += 1
        self.scanner = Proc([os.path.join(self.bin, "qvrscannerd")], cwd=os.path.join(self.work, "run"),
                            env=self.env, stdin=True,
                            stderr_path=os.path.join(self.work, f"scanner{self.scanner_starts}.err"),
                            stdout_path=os.path.join(self.work, f"scanner{self.scanner_starts}.out"))
        t0 = now()
        line = self.scanner.wait_line(r"Game Server now under scanner control\.", 40)
        if line is None:
            raise SystemExit(f"soak: qvrscannerd (start {self.scanner_starts}) did not take control")
        if self.scanner.wait_line(r"Client link - cannot listen", 0.5, t0):
            raise SystemExit(f"soak: qvrscannerd (start {self.scanner_starts}) could not listen on port "
                             f"{CLIENT_PORT}: another program took it")
        return now() - t0

    def command(self, line):
        if self.scanner and self.scanner.alive():
            self.scanner.send(line)

    def listing(self, cmd, timeout=15):
        """Runs a listing command and returns its lines (an unknown command's
        usage line marks the end, since commands run one after another)."""
        since = now()
        self.command(cmd)
        self.command("soak-end-of-listing")
        if self.scanner.wait_line(r"^usage: ", timeout, since) is None:
            return None
        out = []
        with self.scanner.lock:
            for t, line in self.scanner.lines:
                if t < since:
                    continue
                if line.startswith("usage: "):
                    break
                if not STAMP.match(line):
                    out.append(line)
        return out

    # ---- players and their clients --------------------------------------------------
    def new_name(self, kind):
        self.serial += 1
        base = {"clean": "Clean", "shot": "Shot", "cheats": "Cheat", "invalid": "Inval", "banned": "Ghost"}[kind]
        style = self.serial % 4
        if style == 1:
            return f"{base}^{self.serial % 8}_{self.serial}"
        if style == 2:
            return f"{base} {self.serial}x"
        return f"{base}_{self.serial}"

    def join(self, kind, name=None):
        with self.lock:
            if len(self.players) >= SLOTS or len(self.slots) >= SLOTS:
                return None
            name = name or self.new_name(kind)
            self.next_port += 1
            p = Player(name, kind, self.next_port)
            self.players[name] = p
            if kind in ("cheats", "invalid", "banned"):
                self.expect_kick.append(p)
        self.sim.send(f"join {name} 127.0.0.1 {p.port} {self.rng.randrange(20, 200)}")
        return p

    def start_client(self, p):
        mode = {"clean": "clean", "shot": "clean", "cheats": "cheats", "invalid": "invalid", "banned": "clean"}[p.kind]
        argv = [os.path.join(self.bin, "qvrclient-sim"), "--host", "127.0.0.1", "--port", str(CLIENT_PORT),
                "--name", p.name, "--address", "127.0.0.1", "--mode", mode, "--files", self.files,
                "--jpeg", self.jpeg, "--seconds", str(int(self.D + 60))]
        p.client = Proc(argv, stderr_path=os.path.join(self.work, "clients", "clients.err"), keep=False)

    def stop_client(self, p):
        c, p.client = p.client, None
        if c is not None and c.alive():
            try:
                c.p.terminate()
            except OSError:
                pass
            threading.Thread(target=c.stop, daemon=True).start()

    def supervise_clients(self):
        """(Re)starts the client of every player on the server whose client is
        not running: after a join, a refusal, a rename or the scanner's restart."""
        t = now()
        with self.lock:
            for p in list(self.players.values()):
                if p.kicked:
                    continue
                if p.client is not None and not p.client.alive():
                    p.client = None
                    p.client_due = t + 1.5
                if p.client is None and t >= p.client_due:
                    self.start_client(p)

    def churn(self):
        with self.lock:
            movable = [p for p in self.players.values()
                       if p.kind in ("clean", "shot") and not p.kicked and not p.banned]
            free = SLOTS - len(self.players)
        action = self.rng.choice(["leave", "join", "rename", "reconnect"])
        if free > 4 and self.rng.random() < 0.5:
            action = "join"  # refill what kicks and bans took, so the server stays near full
        if (action == "join" or not movable) and free > 0:
            late = now() - self.start > self.D - 25
            kinds = ["clean"] * 6 + ["shot"] + ([] if late else ["cheats", "invalid"])
            if self.ghosts and not late and self.rng.random() < 0.5:
                self.join("banned", self.ghosts.pop(0))
            else:
                self.join(self.rng.choice(kinds))
            return
        if not movable:
            return
        p = self.rng.choice(movable)
        if action == "leave" or (action == "join" and free == 0):
            with self.lock:
                self.players.pop(p.name, None)
            self.sim.send(f"leave {p.name}")
            self.stop_client(p)
        elif action == "rename":
            self.serial += 1
            new = f"{p.name.split('~')[0]}~r{self.serial}"[:28]
            with self.lock:
                self.players.pop(p.name, None)
                self.sim.send(f"rename {p.name} -> {new}")
                p.name = new
                p.renames += 1
                self.players[new] = p
                # The session follows one rename and ends at the second; the
                # client is then started again under the name of the moment.
        else:  # reconnect on another port: a new connection of the same player
            with self.lock:
                self.players.pop(p.name, None)
            self.sim.send(f"leave {p.name}")
            self.stop_client(p)
            time.sleep(0.2)
            self.join(p.kind, p.name)

    def ban(self):
        with self.lock:
            present = [p for p in self.players.values()
                       if p.kind in ("clean", "shot") and not p.kicked and not p.banned]
        if present and self.rng.random() < 0.5:
            p = self.rng.choice(present)
            p.banned = True
            with self.lock:
                self.expect_kick.append(p)
            self.command(f"ban {p.name}")
            self.bans.append((now(), p.name, True, f"ban {p.name}"))
        else:
            self.serial += 1
            name = f"Ghost_{self.serial}"
            cmd = f"ban {name} {self.rng.choice([60, 1440, 9999999])}"
            self.command(cmd)
            self.bans.append((now(), name, False, cmd))
            self.ghosts.append(name)

    # ---- junk peers on the client port ----------------------------------------------
    def junk(self, count, t_from, t_to):
        """Opens `count` connections spread over [t_from, t_to] (seconds from
        the start), at most 48 at once: random bytes, half a frame header, or
        silence; ten silent ones wait up to 25 s to see the scanner drop them."""
        sem = threading.Semaphore(48)
        threads = []

        def one(i):
            kind = i % 3
            long_silent = i % 100 == 50 and i < 700
            try:
                s = socket.create_connection(("127.0.0.1", CLIENT_PORT), timeout=5)
            except OSError:
                with self.lock:
                    self.junk_stats["failed"] += 1
                sem.release()
                return
            with self.lock:
                self.junk_stats["opened"] += 1
            r = random.Random(i)
            try:
                if long_silent:
                    with self.lock:
                        self.junk_stats["long_silent"] += 1
                    s.settimeout(25)
                    t0 = now()
                    try:
                        while s.recv(4096):
                            pass
                        if now() - t0 < 24.5:
                            with self.lock:
                                self.junk_stats["long_closed_by_scanner"] += 1
                    except OSError:
                        pass
                elif kind == 0:
                    s.sendall(bytes(r.randrange(256) for _ in range(r.randrange(1, 3000))))
                    time.sleep(r.uniform(0, 0.5))
                elif kind == 1:
                    header = b"QVRx" + bytes([r.choice([0, 46, 47, 200]), 0]) + bytes(r.randrange(256) for _ in range(4))
                    s.sendall(header[: r.randrange(1, 13)])
                    time.sleep(r.uniform(0.5, 3))
                else:
                    time.sleep(r.uniform(0.2, 4))
            except OSError:
                pass
            finally:
                s.close()
                sem.release()

        gap = max(0.0, (t_to - t_from)) / max(1, count)
        for i in range(count):
            if self.stop_all.is_set():
                break
            target = self.start + t_from + i * gap
            while now() < target and not self.stop_all.is_set():
                time.sleep(max(0.0, min(0.05, target - now())))
            sem.acquire()
            th = threading.Thread(target=one, args=(i,), daemon=True)
            th.start()
            threads.append(th)
        for th in threads:
            th.join(30)

    # ---- the run ----------------------------------------------------------------
    def run(self):
        D = self.D
        short = D < 300
        t_kill = max(12.0, 0.2 * D)
        drop = (0.45 * D, 0.45 * D + (6 if short else 30))
        silent = (0.6 * D, 0.6 * D + (10 if short else 30))
        junk = (t_kill + 8, 0.8 * D)
        quiet_from = D - (12 if short else 20)
        churn_every = 2.0 if short else 3.0
        ban_every = min(D / 10.0, 20.0)
        shot_every = max(4.0, D / 15.0)
        print(f"soak: {D} s; kill -9 at {t_kill:.0f} s; 20 % drop {drop[0]:.0f}-{drop[1]:.0f} s; "
              f"silent {silent[0]:.0f}-{silent[1]:.0f} s; 1000 junk connections {junk[0]:.0f}-{junk[1]:.0f} s; "
              f"churn every {churn_every:.0f} s until {quiet_from:.0f} s", flush=True)

        # The server is full before the scanner comes: 64 players, their clients after it is online.
        mix = ["clean"] * 48 + ["shot"] * 8 + ["cheats"] * 4 + ["invalid"] * 4
        self.rng.shuffle(mix)
        for kind in mix:
            self.join(kind)
        time.sleep(0.5)
        online = self.start_scanner()
        print(f"soak: qvrscannerd online after {online:.1f} s, pid {self.scanner.p.pid}", flush=True)
        self.start = now()

        junk_thread = threading.Thread(target=self.junk, args=(1000, junk[0], junk[1]), daemon=True)
        junk_thread.start()
        next_churn = churn_every + 3
        next_ban = ban_every / 2
        next_shot = 5.0
        next_rss = 0.0
        state = {"drop": False, "silent": False}
        while True:
            t = now() - self.start
            if t >= D:
                break
            self.supervise_clients()
            if t >= next_rss:
                kb = status_kb(self.scanner.p.pid, "VmRSS")
                if kb:
                    self.rss.append((t, self.scanner.p.pid, kb))
                next_rss = t + 2.0
            if self.kill_time is None and t >= t_kill:
                self.kill_and_restart(t)
                continue
            if not self.scanner.alive():
                self.crashes.append(f"qvrscannerd ended by itself at {t:.0f} s (status {self.scanner.p.returncode})")
                break
            if not self.sim.alive():
                self.crashes.append(f"mohaa-sim ended at {t:.0f} s")
                break
            want_drop = drop[0] <= t < drop[1]
            if want_drop != state["drop"]:
                state["drop"] = want_drop
                self.sim.send(f"drop {20 if want_drop else 0}")
                print(f"soak: {t:5.0f} s  datagram drop {'20 %' if want_drop else 'off'}", flush=True)
            want_silent = silent[0] <= t < silent[1]
            if want_silent != state["silent"]:
                state["silent"] = want_silent
                self.sim.send(f"silent {'on' if want_silent else 'off'}")
                print(f"soak: {t:5.0f} s  server {'silent' if want_silent else 'answering again'}", flush=True)
            if t >= next_churn and t < quiet_from:
                self.churn()
                next_churn = t + churn_every
            if t >= next_ban and t < quiet_from:
                self.ban()
                next_ban = t + ban_every
            if t >= next_shot and t < quiet_from:
                with self.lock:
                    shooters = [p for p in self.players.values() if p.kind == "shot" and not p.kicked]
                if shooters:
                    self.command(f"screenshot {self.rng.choice(shooters).name}")
                    self.shots_requested += 1
                next_shot = t + shot_every
            time.sleep(0.25)
        self.stop_all.set()
        junk_thread.join(35)
        self.finish()

    def kill_and_restart(self, t):
        pid = self.scanner.p.pid
        self.scanner.p.kill()
        self.scanner.p.wait()
        # The bans the scanner confirmed before it died must outlive it. A ban
        # command still waiting in its input (the command reader works one
        # line at a time, and a kick or say may wait for a busy console) died
        # with it: the operator gives it again to the new process.
        with self.scanner.lock:
            confirmed = {m.group(1) for m in (BANNED.match(l) for _, l in self.scanner.lines) if m}
        with self.lock:
            self.bans_before_kill = [b for b in self.bans if b[1] in confirmed]
            self.bans_unconfirmed = [b for b in self.bans if b[1] not in confirmed]
        self.kill_time = t
        print(f"soak: {t:5.0f} s  kill -9 of qvrscannerd (pid {pid}) after {len(self.bans_before_kill)} bans",
              flush=True)
        self.old_scanners = getattr(self, "old_scanners", []) + [self.scanner]
        waited = now()
        while not port_free(CLIENT_PORT) and now() - waited < 15:
            time.sleep(0.2)
        if now() - waited > 1:
            print(f"soak: waited {now() - waited:.1f} s for port {CLIENT_PORT} to be free again", flush=True)
        took = self.start_scanner()
        self.restart_time = now() - self.start
        print(f"soak: {self.restart_time:5.0f} s  qvrscannerd restarted (pid {self.scanner.p.pid}), online after "
              f"{took:.1f} s", flush=True)
        listed = self.listing("bans") or []
        names = {line.split(", ")[0] for line in listed}
        missing = [b[1] for b in self.bans_before_kill if b[1] not in names]
        if self.bans_unconfirmed:
            print(f"soak: {len(self.bans_unconfirmed)} ban(s) not yet confirmed at the kill, given again: "
                  f"{[b[1] for b in self.bans_unconfirmed]}", flush=True)
        for b in self.bans_unconfirmed:
            self.command(b[3])
        self.check("every ban made before the kill present after it",
                   not missing and self.bans_before_kill != [],
                   f"{len(self.bans_before_kill) - len(missing)}/{len(self.bans_before_kill)} present"
                   + (f"; missing: {missing}" if missing else ""))

    # ---- the checks -----------------------------------------------------------------
    def check(self, what, ok, detail):
        self.results.append((what, ok, detail))

    def finish(self):
        alive = self.scanner.alive()
        # The clean count: the scanner's own listing against the clean clients on
        # the server, given a few seconds to settle after the last churn.
        clean_ok, detail = False, "no listing"
        end = now() + 20
        while now() < end:
            self.supervise_clients()
            rows = self.listing("players") or []
            listed_clean = set()
            for row in rows:
                parts = row.split(", ")
                if len(parts) >= 5 and parts[-1] == "clean":
                    listed_clean.add(", ".join(parts[1:-3]))
            with self.lock:
                expected = {p.name for p in self.players.values()
                            if p.kind in ("clean", "shot") and not p.kicked and not p.banned}
            clean_ok = listed_clean == expected
            detail = f"scanner lists {len(listed_clean)} clean, {len(expected)} clean clients on the server"
            if not clean_ok:
                extra, lack = sorted(listed_clean - expected), sorted(expected - listed_clean)
                detail += f" (listed but not expected: {extra[:5]}; expected but not listed: {lack[:5]})"
            else:
                break
            time.sleep(2)
        if getattr(self, "last_counts", None):
            detail += f"; last broadcast: {self.last_counts}"

        self.check("no crash", alive and not self.crashes,
                   "qvrscannerd ran to the end" if alive and not self.crashes else "; ".join(self.crashes) or "ended")
        final_bans = {line.split(", ")[0] for line in (self.listing("bans") or [])}
        missing = [b[1] for b in self.bans if b[1] not in final_bans]
        self.check("every ban present at the end", not missing,
                   f"{len(self.bans) - len(missing)}/{len(self.bans)} listed" + (f"; missing {missing}" if missing else ""))

        # Kicks wait their turn on the console, and a silent spell leaves it a
        # backlog of says and kicks: the last ones get up to 30 s more.
        joined_late = now() - 20

        def unkicked():
            return [p for p in self.expect_kick
                    if (p.kind != "banned" or p.name not in self.ghosts) and not p.kicked
                    and (p.banned or p.kind == "banned" or p.joined < joined_late)]
        settle = now()
        while now() - settle < 30:
            with self.lock:
                if not unkicked():
                    break
            self.supervise_clients()
            time.sleep(0.5)
        if now() - settle > 1:
            print(f"soak: waited {now() - settle:.1f} s for the last kicks", flush=True)
        with self.lock:
            must = [p for p in self.expect_kick if p.kind != "banned" or p.name not in self.ghosts]
            banned = [p for p in must if p.banned or p.kind == "banned"]
            bad = [p for p in must if p.kind in ("cheats", "invalid")]
            banned_unkicked = [p.name for p in banned if not p.kicked]
            bad_unkicked = [p.name for p in bad if not p.kicked and p.joined < joined_late]
        self.check("every banned player kicked", not banned_unkicked and banned != [],
                   f"{len(banned) - len(banned_unkicked)}/{len(banned)} kicked"
                   + (f"; not kicked: {banned_unkicked}" if banned_unkicked else ""))
        self.check("every bad player kicked", not bad_unkicked and bad != [],
                   f"{len(bad) - len(bad_unkicked)}/{len(bad)} kicked (forbidden settings and invalid files)"
                   + (f"; not kicked: {bad_unkicked}" if bad_unkicked else ""))
        for name in banned_unkicked + bad_unkicked:
            self.trace(name)
        self.check("clean count matches the clean clients", clean_ok, detail)

        # Memory: the process that runs at the end, against its sample a minute
        # after its start (or, in a short run, the first sample 10 s after it).
        pid = self.scanner.p.pid
        own = [(t, kb) for t, p, kb in self.rss if p == pid]
        end_kb = status_kb(pid, "VmRSS")
        ref_after = 60 if self.D - self.restart_time >= 120 else 10
        ref = next(((t, kb) for t, kb in own if t >= self.restart_time + ref_after), None)
        if ref and end_kb:
            ok = end_kb <= ref[1] * 1.10
            note = "" if ref_after == 60 else " (short run: reference is the sample 10 s after the restart, not after a minute)"
            self.check("resident memory at the end within 10 % of the early sample", ok,
                       f"{ref[1] / 1024:.1f} MB at {ref[0]:.0f} s, {end_kb / 1024:.1f} MB at the end, peak "
                       f"{max(kb for _, kb in own) / 1024:.1f} MB{note}")
        else:
            self.check("resident memory at the end within 10 % of the early sample", False, "no samples")

        self.check_log_lines()

        with self.lock:
            js = dict(self.junk_stats)
        self.check("junk connections made and silent peers dropped",
                   js["opened"] + js["failed"] >= 1000 and js["long_closed_by_scanner"] == js["long_silent"],
                   f"{js['opened']} opened, {js['failed']} refused; {js['long_closed_by_scanner']}/{js['long_silent']} "
                   f"silent peers dropped by the scanner within 25 s")
        shots = len(os.listdir(os.path.join(self.work, "run/screenshots"))) if os.path.isdir(
            os.path.join(self.work, "run/screenshots")) else 0
        got = sum(1 for _, line in self.scanner_lines() if "Screen Shot Recieved" in line)
        self.check("screenshots received", self.shots_requested == 0 or got > 0,
                   f"{got} received for {self.shots_requested} requests, {shots} files in screenshots/")

        # The stop sequence: quit ends the run with status 0.
        self.command("quit")
        try:
            rc = self.scanner.p.wait(30)
        except subprocess.TimeoutExpired:
            rc = None
            print("soak: qvrscannerd did not stop within 30 s after quit")
            if shutil.which("gdb"):
                where = os.path.join(self.work, "scanner-stuck.txt")
                with open(where, "w") as f:
                    subprocess.run(["gdb", "-p", str(self.scanner.p.pid), "-batch", "-ex", "thread apply all bt"],
                                   stdout=f, stderr=subprocess.STDOUT, timeout=60)
                print(f"soak: its threads at that moment are in {where}")
        self.check("quit stops qvrscannerd with status 0", rc == 0, f"status {rc}")

    def trace(self, name):
        """Prints what the simulator and the scanner said about a player, to
        tell a fault of the scanner from one of the run."""
        with self.lock:
            p = next((q for q in self.expect_kick if q.name == name), None)
            sim = [(t, l) for t, l in self.sim_lines if name in l]
        lines = sorted(sim + [(t, "scanner: " + l) for t, l in self.scanner_lines() if name in l])
        joined = f"joined at {p.joined - self.start:.1f} s, client running: {bool(p.client and p.client.alive())}" if p else ""
        print(f"soak: trace of {name!r} ({joined}; {len(lines)} lines)")
        for t, l in lines[-40:]:
            print(f"soak:   {t - self.start:6.1f} s  {l[:160]}")

    def scanner_lines(self):
        out = []
        for s in getattr(self, "old_scanners", []) + [self.scanner]:
            with s.lock:
                out.extend(s.lines)
        return out

    def check_log_lines(self):
        logs = os.path.join(self.work, "run/Logs")
        bad, total = [], 0
        if os.path.isdir(logs):
            for name in sorted(os.listdir(logs)):
                data = open(os.path.join(logs, name), "rb").read()
                if data and not data.endswith(b"\r\n"):
                    bad.append(f"{name}: last line cut")
                for line in data.split(b"\r\n")[:-1]:
                    total += 1
                    text = line.decode("utf-8", "replace")
                    if text == SEPARATOR:
                        continue
                    if not STAMP.match(text) or STAMP_ANYWHERE.search(text, 1) or "\n" in text:
                        bad.append(f"{name}: {text[:80]!r}")
        out_bad = 0
        for _, line in self.scanner_lines():
            if STAMP.match(line) and STAMP_ANYWHERE.search(line, 1):
                out_bad += 1
                bad.append(f"stdout: {line[:80]!r}")
        self.check("every log line whole", total > 0 and not bad,
                   f"{total} lines in Logs/, {len(self.scanner_lines())} on stdout"
                   + (f"; broken: {bad[:3]}" if bad else ""))

    def report(self):
        width = max(len(w) for w, _, _ in self.results)
        if self.refused_joins:
            print(f"soak: the full server turned away {len(self.refused_joins)} join(s): {self.refused_joins[:5]}")
        print("\nsoak summary")
        for what, ok, detail in self.results:
            print(f"  {'PASS' if ok else 'FAIL'}  {what:<{width}}  {detail}")
        failed = [w for w, ok, _ in self.results if not ok]
        print(f"soak: {'all checks passed' if not failed else f'{len(failed)} check(s) failed'} "
              f"({self.D} s run, work folder {self.work})")
        return 0 if not failed else 1

    def cleanup(self):
        self.stop_all.set()
        with self.lock:
            clients = [p.client for p in self.players.values() if p.client]
        for c in clients:
            try:
                c.p.terminate()
            except OSError:
                pass
        for c in clients:
            c.stop(timeout=5)
        if self.scanner:
            self.scanner.stop(signal.SIGTERM, 20)
        if getattr(self, "sim", None):
            self.sim.send("quit")
            self.sim.stop(signal.SIGTERM, 5)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    seconds, bindir, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if seconds < 40:
        print("soak: SECONDS must be at least 40")
        return 2
    for p in ("mohaa-sim", "qvrclient-sim", "qvrscannerd", "qvrdb"):
        if not os.access(os.path.join(bindir, p), os.X_OK):
            print(f"soak: {bindir}/{p} is missing")
            return 2
    global CLIENT_PORT
    CLIENT_PORT = pick_free_port()
    if not CLIENT_PORT:
        print("soak: no free TCP port for the client link")
        return 2
    soak = Soak(seconds, bindir, work)
    rc = 1
    try:
        soak.setup()
        soak.start_sim()
        soak.run()
        rc = soak.report()
    except SystemExit as e:
        print(e)
        soak.report() if soak.results else None
        rc = 1
    finally:
        soak.cleanup()
    return rc


if __name__ == "__main__":
    sys.exit(main())
