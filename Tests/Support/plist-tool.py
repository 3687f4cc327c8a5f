#!/usr/bin/env python3
"""Reads or writes a binary property list with Python's plistlib, the values
described as tagged JSON, so a test can hold them against its own:

    plist-tool.py read  FILE        prints the tagged value of FILE
    plist-tool.py write FILE JSON   writes the tagged value in JSON to FILE

Tags: {"bool": b}, {"int": "digits"}, {"real": "the double's 8 bytes, big-endian, in hex"}, {"string": s},
{"data": "base64"}, {"date": milliseconds since 1970 in UTC},
{"array": [...]}, {"dict": {key: ...}}.
"""
import base64
import datetime
import json
import plistlib
import struct
import sys

EPOCH = datetime.datetime(1970, 1, 1)


def tag(value):
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"int": str(value)}
    if isinstance(value, float):
        return {"real": struct.pack(">d", value).hex()}
    if isinstance(value, str):
        return {"string": value}
    if isinstance(value, bytes):
        return {"data": base64.b64encode(value).decode()}
    if isinstance(value, datetime.datetime):
        return {"date": round((value - EPOCH) / datetime.timedelta(milliseconds=1))}
    if isinstance(value, list):
        return {"array": [tag(v) for v in value]}
    if isinstance(value, dict):
        return {"dict": {k: tag(v) for k, v in value.items()}}
    raise TypeError(type(value))


def untag(tagged):
    (kind, value), = tagged.items()
    if kind == "bool":
        return value
    if kind == "int":
        return int(value)
    if kind == "real":
        return struct.unpack(">d", bytes.fromhex(value))[0]
    if kind == "string":
        return value
    if kind == "data":
        return base64.b64decode(value)
    if kind == "date":
        return EPOCH + datetime.timedelta(milliseconds=value)
    if kind == "array":
        return [untag(v) for v in value]
    if kind == "dict":
        return {k: untag(v) for k, v in value.items()}
    raise ValueError(kind)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(tag(plistlib.load(f)), sort_keys=True))
    else:
        with open(sys.argv[3]) as f:
            value = untag(json.load(f))
        with open(sys.argv[2], "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=True)
