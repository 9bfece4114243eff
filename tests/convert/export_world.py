"""Reads the exports of ExportTest with outside readers and prints what they saw.

tiff FILE EXPECT DTYPE W H [complex]: GDAL's pixels of FILE against the raw
little-endian samples in EXPECT; prints "same" or what differs.
raw FILE EXPECT DTYPE: numpy.fromfile of FILE against EXPECT.
cmap FILE: GDAL's colour table entries 0, 128 and 255 as r g b triples.
grey8 FILE: the grey levels of every UINT8 window min < max and value min..max,
in that order, against numpy's rint((v - min) / (max - min) x 255); prints "same"
or the first that differ.
scaled FILE: records of five doubles (v, low, high, cut, grey level) against the
same rule with cut's saturation (above high 255, below low or NaN 0).
greytiff FILE SAMPLES DTYPE W H...: GDAL's grey levels of each FILE against the
rule over the layer's samples in SAMPLES, min and max their own; a line each.
"""
import sys

import numpy as np


def gdal_pixels(path, dtype, w, h, cplx):
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    if (ds.RasterXSize, ds.RasterYSize) != (w, h):
        return None, "size %dx%d" % (ds.RasterXSize, ds.RasterYSize)
    data = band.ReadAsArray()
    return data, gdal.GetDataTypeName(band.DataType)


def grey_levels(v, low, high):
    with np.errstate(all="ignore"):
        return np.rint(np.clip((v - low) / (high - low) * 255.0, 0.0, 255.0))


def report(got, want, *columns):
    bad = np.flatnonzero(got != want)
    if bad.size == 0:
        print("same")
        return
    first = bad[:4]
    print("differ", bad.size, [tuple(float(c[i]) for c in columns) + (float(got[i]), float(want[i]))
                              for i in first])


def main():
    cmd = sys.argv[1]
    if cmd == "tiff":
        path, expect, dtype, w, h = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
        cplx = len(sys.argv) > 7
        want = np.fromfile(expect, dtype=np.dtype(dtype).newbyteorder("<"))
        if cplx:
            want = want[0::2] + 1j * want[1::2]
        want = want.reshape(h, w)
        got, kind = gdal_pixels(path, dtype, w, h, cplx)
        if got is None:
            print(kind)
        elif not np.array_equal(got, want):
            print("differ", kind, got.ravel()[:6], want.ravel()[:6])
        else:
            print("same", kind)
    elif cmd == "raw":
        path, expect, dtype = sys.argv[2], sys.argv[3], sys.argv[4]
        got = np.fromfile(path, dtype=np.dtype(dtype).newbyteorder("<"))
        want = np.fromfile(expect, dtype=np.dtype(dtype).newbyteorder("<"))
        print("same" if np.array_equal(got, want, equal_nan=True) else "differ %s %s" % (got[:6], want[:6]))
    elif cmd == "grey8":
        got = np.fromfile(sys.argv[2], dtype=np.uint8).astype(np.float64)
        lows, highs, values = [], [], []
        for low in range(256):
            for high in range(low + 1, 256):
                n = high - low + 1
                lows.append(np.full(n, low, np.float64))
                highs.append(np.full(n, high, np.float64))
                values.append(np.arange(low, high + 1, dtype=np.float64))
        low, high, v = np.concatenate(lows), np.concatenate(highs), np.concatenate(values)
        if got.size != v.size:
            print("size", got.size, v.size)
            return
        report(got, grey_levels(v, low, high), v, low, high)
    elif cmd == "scaled":
        v, low, high, cut, got = np.fromfile(sys.argv[2], dtype="<f8").reshape(-1, 5).T
        with np.errstate(invalid="ignore"):
            want = np.where((cut == 1) & (v > high), 255.0, np.where(~(v >= low), 0.0, grey_levels(v, low, high)))
        report(got, want, v, low, high, cut)
    elif cmd == "greytiff":
        args = sys.argv[2:]
        for at in range(0, len(args), 5):
            path, samples, dtype, w, h = args[at], args[at + 1], args[at + 2], int(args[at + 3]), int(args[at + 4])
            v = np.fromfile(samples, dtype=np.dtype(dtype).newbyteorder("<")).astype(np.float64)
            got, kind = gdal_pixels(path, "u1", w, h, False)
            if got is None or kind != "Byte":
                print(path, kind)
                continue
            report(got.ravel().astype(np.float64), grey_levels(v, v.min(), v.max()), v)
    elif cmd == "cmap":
        from osgeo import gdal
        gdal.UseExceptions()
        ds = gdal.Open(sys.argv[2])
        ct = ds.GetRasterBand(1).GetColorTable()
        if ct is None:
            print("none")
            return
        print(" ".join("%d,%d,%d" % ct.GetColorEntry(i)[:3] for i in (0, 128, 255)))


main()
