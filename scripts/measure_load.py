#!/usr/bin/env python3
"""Load figures that are not micro-benchmarks, for scripts/bench's table.

1. qvrscannerd online against mohaa-sim with 64 players (no clients) for
   SECONDS (default 60): average CPU as a share of one core (utime + stime
   from /proc) and peak resident memory (VmHWM).
2. 64 qvrclient-sim clean clients on those 64 players, then 1000 further
   connections opened and abandoned (left silent until the scanner drops
   them): the clients' cycle before and during the flood, taken from the
   scanner's side (each client's snapshot is rewritten at every third report,
   so a third of the time between two rewrites is one cycle), sessions lost,
   and the scanner's peak resident memory.

Writes OUT_JSON in the shape of Google Benchmark's output ({"benchmarks": [{
"name", "value", "unit"}]}) so bench_table.py reads it beside the others.
Everything runs on 127.0.0.1, the client link on a free port (CLIENTPORT).

Usage: measure_load.py BIN_DIR WORK_DIR OUT_JSON [SECONDS]
"""
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import PASSWORD, Proc, now, pick_free_port, prepare_run_folder, status_kb  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


class Rig:
    def __init__(self, bindir, work, client_port, players=64, settings=""):
        self.bin, self.work, self.client_port = bindir, work, client_port
        shutil.rmtree(work, ignore_errors=True)
        for d in ("config/QVRScanner", "run/Database", "bin"):
            os.makedirs(os.path.join(work, d))
        self.files = os.path.join(work, "files.tsv")
        with open(self.files, "w") as f:
            for i in range(40):
                f.write(f"main/pak{i}.pk3\t{i:064x}\t{1000 + i}\tload file\n")
        self.env, failed = prepare_run_folder(bindir, work, self.files, "#!/bin/sh\nexit 0\n")
        if failed:
            raise SystemExit("measure_load: qvrdb pack failed")
        self.sim = Proc([os.path.join(bindir, "mohaa-sim"), "--port", "0", "--password", PASSWORD,
                         "--max-clients", "64"], stdin=True)
        line = self.sim.wait_line(r"^listening on ", 10)
        if not line:
            raise SystemExit("measure_load: mohaa-sim did not start")
        port = int(line.rsplit(":", 1)[1].split()[0])
        with open(os.path.join(work, "config/QVRScanner/QVRScanner.ini"), "w") as f:
            f.write(f"[QVRScanner]\nSERVERHOST=127.0.0.1\nSERVERPORT={port}\nSERVERLABEL=Load\n"
                    f"SCANNERADDRESS=127.0.0.1\nREMEMBERRCON=1\nRCONPASSWORD={PASSWORD}\nENABLELOG=1\n"
                    f"CLIENTPORT={client_port}\n{settings}")
        self.names = ["P" if i == 0 else f"P{i + 1}" for i in range(players)]  # qvrclient-sim --count names
        for i, n in enumerate(self.names):
            self.sim.send(f"join {n} 127.0.0.1 {31000 + i} {40 + i}")
        self.sim.wait_line(rf"^joined {players - 1} ", 10)
        self.scanner = Proc([os.path.join(bindir, "qvrscannerd")], cwd=os.path.join(work, "run"), env=self.env,
                            stdin=True, stderr_path=os.path.join(work, "scanner.err"))
        if not self.scanner.wait_line(r"Game Server now under scanner control\.", 40):
            raise SystemExit("measure_load: qvrscannerd did not take control")
        self.pid = self.scanner.p.pid

    def close(self):
        self.scanner.send("quit")
        self.scanner.stop(timeout=30)
        self.sim.send("quit")
        self.sim.stop(timeout=5)


class PgServer:
    """A throwaway PostgreSQL server in FOLDER on a Unix socket there (run as
    the postgres user when this runs as root, as the tests' harness does)."""

    BIN = "/usr/lib/postgresql/15/bin"

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.as_user = []
        if os.geteuid() == 0:
            pw = pwd.getpwnam("postgres")
            os.chown(folder, pw.pw_uid, pw.pw_gid)
            self.as_user = ["/usr/sbin/runuser", "-u", "postgres", "--"]
        self.port = pick_free_port()
        data = os.path.join(folder, "data")
        self._run(["initdb", "-D", data, "-U", "postgres", "--auth-local=trust"])
        self._run(["pg_ctl", "-D", data, "-l", os.path.join(folder, "log"), "-w", "-o",
                   f"-k {folder} -p {self.port} -c listen_addresses=''", "start"])
        self._run(["createdb", "-h", folder, "-p", str(self.port), "-U", "postgres", "league"])
        self.conninfo = f"host={folder} port={self.port} dbname=league user=postgres"

    def _run(self, argv):
        subprocess.run(self.as_user + [os.path.join(self.BIN, argv[0])] + argv[1:], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def query(self, sql):
        r = subprocess.run([os.path.join(self.BIN, "psql"), "-X", "-q", "-A", "-t", "-h", self.folder, "-p",
                            str(self.port), "-U", "postgres", "-d", "league", "-c", sql],
                           capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else None

    def close(self):
        self._run(["pg_ctl", "-D", os.path.join(self.folder, "data"), "-m", "fast", "-w", "stop"])


def until(pred, seconds):
    """When pred first held (monotonic), or None after seconds."""
    end = now() + seconds
    while now() < end:
        if pred():
            return now()
        time.sleep(0.01)
    return None


def count_lines(proc, suffix):
    """How many of proc's lines so far end with suffix."""
    return sum(1 for _, l in list(proc.lines) if l.endswith(suffix))


def snapshot_times(folder, names):
    out = {}
    for n in names:
        try:
            out[n] = os.stat(os.path.join(folder, n + ".qvr")).st_mtime_ns
        except OSError:
            out[n] = None
    return out


def watch_cycles(folder, names, seconds):
    """Per client: the times at which its snapshot was rewritten."""
    seen = snapshot_times(folder, names)
    changes = {n: [] for n in names}
    end = now() + seconds
    while now() < end:
        time.sleep(0.05)
        t = now()
        cur = snapshot_times(folder, names)
        for n in names:
            if cur[n] is not None and cur[n] != seen[n]:
                changes[n].append(t)
                seen[n] = cur[n]
    return changes


def cycle_figures(changes):
    """(mean cycle over all clients, worst client's mean cycle, longest gap
    between two reports as cycles) in seconds."""
    means, gaps = [], []
    for times in changes.values():
        if len(times) < 2:
            means.append(float("inf"))
            continue
        intervals = [b - a for a, b in zip(times, times[1:])]
        means.append(sum(intervals) / len(intervals) / 3)
        gaps.append(max(intervals) / 3)
    finite = [m for m in means if m != float("inf")]
    mean = sum(finite) / len(finite) if finite else float("inf")
    return mean, max(means), max(gaps) if gaps else float("inf")


def league_live(bindir, work, port, put):
    """3. The league's live rows: a join and a leave on a server of 32 players,
    from the roster line to the row in qvr_live_players (seen by psql, whose
    own start is in the figure)."""
    pg = PgServer(os.path.join(work, "pg"))
    rig = None
    try:
        rig = Rig(bindir, os.path.join(work, "league"), port, players=32, settings=f"LEAGUEDB={pg.conninfo}\n")
        if not rig.scanner.wait_line(r"League database connected", 20):
            raise SystemExit("measure_load: qvrscannerd did not reach the league database")
        row = "SELECT count(*) FROM qvr_live_players WHERE convert_from(name, 'UTF8') = 'Live'"
        if until(lambda: pg.query("SELECT count(*) FROM qvr_live_players") == "32", 20) is None:
            raise SystemExit("measure_load: the 32 players did not reach the league")
        joins, leaves = [], []
        for i in range(20):
            # Each change lands at another point of the poll cycle, after the
            # console has said what the change before it had to say (a join's
            # notice takes the console's spacing before the next poll).
            time.sleep(1.0 + 0.2 * (i % 5))
            t0 = now()
            rig.sim.send(f"join Live 10.0.1.{i + 1} {32000 + i} 50")
            t1 = until(lambda: pg.query(row) == "1", 10)
            time.sleep(1.1 + 0.2 * (i % 5))
            t2 = now()
            rig.sim.send("leave Live")
            t3 = until(lambda: pg.query(row) == "0", 10)
            if t1 is None or t3 is None:
                raise SystemExit("measure_load: a join or leave did not reach the league in 10 s")
            joins.append(t1 - t0)
            leaves.append(t3 - t2)
        joins.sort()
        leaves.sort()
        print(f"measure_load: league live join median {joins[10]:.2f} s, worst {joins[-1]:.2f} s; leave median "
              f"{leaves[10]:.2f} s, worst {leaves[-1]:.2f} s", file=sys.stderr)
        put("load/league_live_join_median", joins[10], "s")
        put("load/league_live_leave_median", leaves[10], "s")
        put("load/league_live_join_worst", joins[-1], "s")
        put("load/league_live_leave_worst", leaves[-1], "s")
    finally:
        if rig:
            rig.close()
        pg.close()


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    bindir, work, out_json = (os.path.abspath(a) for a in sys.argv[1:4])
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    port = pick_free_port()
    if not port:
        print("measure_load: no free TCP port for the client link", file=sys.stderr)
        return 2
    results = []

    def put(name, value, unit):
        results.append({"name": name, "run_type": "iteration", "value": round(value, 3), "unit": unit})
        print(f"measure_load: {name} = {value:.3f} {unit}", file=sys.stderr)

    # 1. Online with 64 players, no clients.
    rig = Rig(bindir, os.path.join(work, "idle"), port)
    try:
        time.sleep(5)
        c0, t0 = cpu_seconds(rig.pid), now()
        time.sleep(seconds)
        c1, t1 = cpu_seconds(rig.pid), now()
        put("load/scanner_64_players_cpu", 100.0 * (c1 - c0) / (t1 - t0), "%")
        put("load/scanner_64_players_rss", (status_kb(rig.pid, "VmHWM") or 0) / 1024, "MB")
    finally:
        rig.close()

    # 2. 64 clients, then 1000 abandoned connections.
    rig = Rig(bindir, os.path.join(work, "flood"), port)
    clients = None
    try:
        clients = Proc([os.path.join(bindir, "qvrclient-sim"), "--port", str(port), "--name", "P",
                        "--count", "64", "--mode", "clean", "--files", rig.files, "--seconds", "600"])
        end = now() + 30
        while now() < end and count_lines(clients, " accepted") < 64:
            time.sleep(0.2)
        accepted = count_lines(clients, " accepted")
        if accepted < 64:
            raise SystemExit(f"measure_load: only {accepted} of 64 clients were accepted")
        snaps = os.path.join(rig.work, "run", "snapshots")
        base = watch_cycles(snaps, rig.names, 12)
        before_closed = count_lines(clients, " closed")
        flood = []
        t_flood = now()
        for _ in range(1000):
            s = socket.socket()
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", port))
                flood.append(s)
            except OSError:
                s.close()
        opened = now() - t_flood
        during = watch_cycles(snaps, rig.names, 24)
        rss_peak = (status_kb(rig.pid, "VmHWM") or 0) / 1024
        for s in flood:
            s.close()
        lost = count_lines(clients, " closed") - before_closed
        bm, bw, bg = cycle_figures(base)
        dm, dw, dg = cycle_figures(during)
        print(f"measure_load: {len(flood)} connections opened in {opened:.1f} s; cycle before: mean {bm:.2f} s, "
              f"worst client {bw:.2f} s; during: mean {dm:.2f} s, worst client {dw:.2f} s, longest gap {dg:.2f} s",
              file=sys.stderr)
        put("load/clients_64_cycle_before_flood", bw, "s")
        put("load/clients_64_cycle_during_flood", dw, "s")
        put("load/clients_64_longest_gap_during_flood", dg, "s")
        put("load/clients_64_sessions_lost_in_flood", lost, "")
        put("load/flood_scanner_rss", rss_peak, "MB")
    finally:
        if clients:
            clients.stop(timeout=10)
        rig.close()

    league_live(bindir, work, port, put)

    with open(out_json, "w") as f:
        json.dump({"benchmarks": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
