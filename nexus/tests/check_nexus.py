#!/usr/bin/env python3
"""Reads NeXus files of the suite with h5py and compares them with their data
files, parsed here on their own (Shift_JIS text, CR LF):

    check_nexus.py FILE.nxs FILE.ovd [--raw RAW.ovd] [--classes C1,C2]
                   [--setup SETUP.orv] [FILE.nxs FILE.ovd ...]

--classes: the device classes the instrument group must hold (a run's file),
each axis with its travel per pulse and unit, and the plan's summary;
--setup SETUP.orv: the set-up's text the file must hold.

Checks the layout (NX_class of every group, @signal, @axes, @units), the
shape, every value bit for bit against the number the data file writes, NaN
with the mask set where the file holds its missing value or no number, the
gzip compression and the times. Where silx is installed, its own NXdata
reader must take every file's default plot (the signal and its axes).
Exit 0 when all hold, 1 with the reasons; 77 when h5py or numpy is missing
(the caller skips then).
"""
import math
import sys

try:
    import h5py
    import numpy as np
except ImportError as e:  # pragma: no cover
    print("skipped: python3-h5py / python3-numpy not installed (%s)" % e)
    sys.exit(77)

try:
    import silx.io.nxdata as silx_nxdata
except ImportError:  # validated by h5py alone then
    silx_nxdata = None

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def text(v):
    return v.decode("utf-8") if isinstance(v, bytes) else str(v)


def unquote(s):
    s = s.strip()
    if len(s) >= 2 and s[0] == '"' and s[-1] == '"':
        return s[1:-1]
    if len(s) >= 2 and s[0] == '#' and s[-1] == '#':
        return s[1:-1]
    return s


def number(s):
    s = unquote(s)
    try:
        v = float(s.replace("D", "E").replace("d", "e"))
    except ValueError:
        return None
    return v if math.isfinite(v) else None


def read_ovd(path):
    with open(path, "rb") as f:
        lines = f.read().decode("cp932").split("\r\n")
    records, i = [], 0
    while i < len(lines):
        key, _, value = lines[i].partition(",")
        records.append((unquote(key), value))
        i += 1
        if unquote(key) == "[測定データ]":
            break
    labels = [unquote(x) for x in lines[i].split(",")]
    i += 1
    data = []
    while i < len(lines) and lines[i].strip() != "":
        data.append(lines[i].split(","))
        i += 1
    footer = {}
    for line in lines[i:]:
        key, _, value = line.partition(",")
        if key:
            footer[unquote(key)] = unquote(value)
    rec = {}
    for k, v in records:
        rec.setdefault(k, []).append(v)
    return rec, labels, data, footer


def hms(s):
    h, m, sec = (int(x) for x in s.split(":"))
    return h * 3600 + m * 60 + sec


def same(a, b):
    """Bit for bit, NaN only against NaN."""
    return np.float64(a).tobytes() == np.float64(b).tobytes()


def check_values(ds, mask, expected, where):
    """expected: per flat index the number, or None for missing."""
    got = ds[()].reshape(-1)
    m = mask[()].reshape(-1)
    check(m.dtype == np.bool_, where + ": mask is not boolean")
    if not check(len(got) == len(expected) and len(m) == len(got),
                 where + ": %d values, data file %d" % (len(got), len(expected))):
        return False
    want_missing = np.array([e is None for e in expected], dtype=bool)
    want = np.array([np.nan if e is None else e for e in expected], dtype=np.float64)
    # Bit for bit where there is a number; NaN with the mask set where there is none.
    bad = (got.view(np.uint64) != want.view(np.uint64)) & ~want_missing
    bad |= want_missing & ~np.isnan(got)
    bad |= m != want_missing
    for k in np.flatnonzero(bad)[:5]:
        failures.append("%s[%d]: %r (mask %r), data file %r" % (where, k, got[k], m[k], expected[k]))
    return not bad.any()


def check_common(f, rec, footer, path):
    check(text(f.attrs.get("NX_class", "")) == "NXroot", path + ": root NX_class")
    e = f["entry"]
    check(text(e.attrs.get("NX_class", "")) == "NXentry", path + ": entry NX_class")
    check(text(e["title"][()]) == unquote(rec["コメント"][0]), path + ": title is not the comment")
    check("program_name" in e and "version" in e["program_name"].attrs, path + ": program_name")
    if "測定開始時刻" in footer:
        date = unquote(rec["測定日"][0]).split(" ")[0]
        start = hms(footer["測定開始時刻"])
        check(text(e["start_time"][()]) == "%sT%02d:%02d:%02d" % (date, start // 3600, start // 60 % 60, start % 60),
              path + ": start_time %s" % text(e["start_time"][()]))
        check("end_time" in e, path + ": end_time missing")
        check(e["duration"][()] == hms(footer["測定時間"]), path + ": duration")
        check(text(e["duration"].attrs.get("units", "")) == "s", path + ": duration units")
    d = e["data"]
    check(text(d.attrs.get("NX_class", "")) == "NXdata", path + ": data NX_class")
    check(text(d.attrs.get("signal", "")) == "data", path + ": @signal")
    check(d["data"].compression == "gzip" and d["data"].compression_opts == 1,
          path + ": data is not gzip level 1")
    check(d["data"].chunks is not None, path + ": data not chunked")
    return e, d


def check_grid(path, ovd):
    rec, labels, lines, footer = read_ovd(ovd)
    axes = int(rec["[軸情報]"][0])
    per = int(rec.get("[測定データ]", ["1"])[0])
    ranges = [number(x) for x in rec["測定範囲"]]
    pitches = [number(x) for x in rec["測定ピッチ"]]
    units = [unquote(x) for x in rec["単位"]]
    hole = number(rec["欠損値"][0]) if "欠損値" in rec else None
    nx = int(round(ranges[0] / pitches[0])) + 1
    ny = int(round(ranges[1] / pitches[1])) + 1 if axes == 2 else 1
    with h5py.File(path, "r") as f:
        e, d = check_common(f, rec, footer, path)
        shape = (ny, nx) if axes == 2 else (nx,)
        check(d["data"].shape == shape, path + ": shape %r, data file %r" % (d["data"].shape, shape))
        axes_attr = [text(a) for a in d.attrs["axes"]]
        check(axes_attr == (["y", "x"] if axes == 2 else ["x"]), path + ": @axes %r" % axes_attr)
        check(text(d["x"].attrs["units"]) == units[0], path + ": x units")
        xs = [number(l[0]) for l in lines[:nx]]
        check(all(same(d["x"][i], v) for i, v in enumerate(xs)), path + ": x positions")
        if axes == 2:
            check(text(d["y"].attrs["units"]) == units[1], path + ": y units")
            ys = [number(lines[j * nx][1]) for j in range(len(lines) // nx)]
            check(all(same(d["y"][j], v) for j, v in enumerate(ys)), path + ": y positions")
        for n in range(per):
            name = "data" if n == 0 else "data_%d" % (n + 1)
            expected = []
            for k in range(nx * ny):
                v = number(lines[k][axes + n]) if k < len(lines) and axes + n < len(lines[k]) else None
                expected.append(None if v is None or (hole is not None and v == hole) else v)
            check_values(d[name], d[name + "_mask"], expected, path + ":" + name)
        return e


def check_raw(e, raw, path):
    rec, labels, lines, footer = read_ovd(raw)
    axes = int(rec["[軸情報]"][0])
    hole = number(rec["欠損値"][0]) if "欠損値" in rec else None
    r = e["raw"]
    check(r["data"].size == len(lines), path + ": raw samples %d, raw file %d" % (r["data"].size, len(lines)))
    expected = []
    for l in lines:
        v = number(l[axes])
        expected.append(None if v is None or (hole is not None and v == hole) else v)
    check_values(r["data"], r["data_mask"], expected, path + ":raw")
    xt = r["x_trigger"][()].reshape(-1)
    want = np.array([number(l[0]) for l in lines], dtype=np.float64)
    check(len(xt) == len(want) and (xt.view(np.uint64) == want.view(np.uint64)).all(),
          path + ": raw trigger positions")


def check_rows(path, ovd):
    rec, labels, lines, footer = read_ovd(ovd)
    columns = int(rec["[軸情報]"][0])
    per = int(rec["[測定データ]"][0])
    with h5py.File(path, "r") as f:
        e, d = check_common(f, rec, footer, path)
        check([text(a) for a in d.attrs["axes"]] == ["row"], path + ": @axes")
        check(list(d["row"][()]) == list(range(1, len(lines) + 1)), path + ": row numbers")
        for c in range(columns):
            ds = d["position_%d" % (c + 1)]
            check(text(ds.attrs["long_name"]) == labels[c], path + ": position label")
            check_values(ds, d["position_%d_mask" % (c + 1)], [number(l[c]) for l in lines],
                         path + ":position_%d" % (c + 1))
        for n in range(per):
            name = "data" if n == 0 else "data_%d" % (n + 1)
            check_values(d[name], d[name + "_mask"],
                         [number(l[columns + n]) if columns + n < len(l) else None for l in lines],
                         path + ":" + name)


def check_with_silx(path):
    """The way silx and its viewers find a file's plot: the root's and the
    entry's @default down to an NXdata whose signal and axes agree."""
    if silx_nxdata is None:
        return
    with h5py.File(path, "r") as f:
        d = silx_nxdata.get_default(f)
        if not check(d is not None, path + ": silx finds no default plot"):
            return
        check(d.is_valid and d.signal_name == "data", path + ": silx: signal %r" % d.signal_name)
        check(list(d.signal.shape) == list(f["entry/data/data"].shape), path + ": silx: signal shape")
        for a in d.axes:
            check(a is not None, path + ": silx: an axis is missing")


def check_instrument(path, classes):
    with h5py.File(path, "r") as f:
        if not check("instrument" in f["entry"], path + ": no instrument group"):
            return
        inst = f["entry/instrument"]
        check(text(inst.attrs.get("NX_class", "")) == "NXinstrument", path + ": instrument NX_class")
        got = sorted(text(g["class"][()]) for g in inst.values())
        check(got == sorted(classes), path + ": devices %r, expected %r" % (got, sorted(classes)))
        for g in inst.values():
            for name, a in g.items():
                if name.startswith("axis_"):
                    check(a["travel_per_pulse"][()] > 0 and text(a["travel_per_pulse"].attrs["units"]) != "",
                          path + ": " + g.name + "/" + name + " travel per pulse")
        check("plan" in f["entry"] and len(text(f["entry/plan/data"][()])) > 0, path + ": no plan summary")


def main(argv):
    args, raw, classes, setup = [], None, None, None
    i = 0
    while i < len(argv):
        if argv[i] == "--raw":
            raw = argv[i + 1]
            i += 2
        elif argv[i] == "--setup":
            setup = argv[i + 1]
            i += 2
        elif argv[i] == "--classes":
            classes = argv[i + 1].split(",")
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) % 2 or not args:
        print(__doc__)
        return 2
    for nxs, ovd in zip(args[0::2], args[1::2]):
        with open(ovd, "rb") as f:
            version = f.readline().decode("cp932")
        if "Orv2_Excel" in version:
            check_rows(nxs, ovd)
        else:
            e = check_grid(nxs, ovd)
            if raw:
                with h5py.File(nxs, "r") as f:
                    check_raw(f["entry"], raw, nxs)
        check_with_silx(nxs)
        if classes is not None:
            check_instrument(nxs, classes)
        if setup is not None:
            with open(setup, "rb") as sf, h5py.File(nxs, "r") as f:
                check("setup" in f["entry"] and text(f["entry/setup/data"][()]) == sf.read().decode("cp932"),
                      nxs + ": the set-up's text")
    for line in failures:
        print(line)
    print("%d file(s): %s" % (len(args) // 2, "ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
