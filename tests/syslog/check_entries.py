#!/usr/bin/env python3
"""Compares what a system log received with the audit file of the same runs.

check_entries.py journal AUDIT.jsonl JOURNAL.json   (journalctl -o json)
check_entries.py syslog AUDIT.jsonl SYSLOG.txt      (rsyslog: severity, facility,
                                                    app-name, msgid, SD, msg; tabs)
Every record of the file must have arrived whole, once, with its facts as
fields and a severity that follows its result.
"""
import json
import re
import sys

INFO, WARNING, ERROR = 6, 4, 3
# Turned down before a board, or stopped on purpose: a warning; a board that
# failed: an error; a board that passed: info.
WARNINGS = {"refused", "unreadable", "nothing-to-send", "file-problems", "wrong-format",
            "several", "path-port-mismatch", "declined", "interrupted"}


def severity(record):
    if record["exit_code"] == 0:
        return INFO
    return WARNING if record["result"] in WARNINGS else ERROR


def facts(record):
    """The record's facts as the fields name them: upper case, the device flattened."""
    out = {}
    for key, value in record.items():
        if value is None:
            continue
        if isinstance(value, dict):
            for inner, part in value.items():
                if part is not None:
                    out[(key + "_" + inner).upper()] = part if isinstance(part, str) else json.dumps(part)
            continue
        if isinstance(value, bool):
            text = "true" if value else "false"
        elif isinstance(value, str):
            text = value
        else:
            text = json.dumps(value)
        out[key.upper()] = text
    return out


def canonical(record):
    return json.dumps(record, sort_keys=True)


def sd_params(sd):
    match = re.fullmatch(r'\[halvor@32473((?: [a-z0-9_]+="(?:[^"\\\]]|\\["\\\]])*")*)\]', sd)
    if not match:
        raise ValueError("not one halvor@32473 element: " + sd[:200])
    params = {}
    for name, value in re.findall(r' ([a-z0-9_]+)="((?:[^"\\\]]|\\["\\\]])*)"', match.group(1)):
        params[name] = re.sub(r'\\(["\\\]])', r"\1", value)
    return params


def main():
    mode, audit_path, entries_path = sys.argv[1:4]
    with open(audit_path, encoding="utf-8") as f:
        expected = sorted(canonical(json.loads(line)) for line in f if line.strip())
    problems = []
    got = []
    with open(entries_path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for line in lines:
        if mode == "journal":
            entry = json.loads(line)
            record = json.loads(entry["HALVOR_RECORD"])
            fields = {k[len("HALVOR_"):]: v for k, v in entry.items()
                      if k.startswith("HALVOR_") and k != "HALVOR_RECORD"}
            level = int(entry["PRIORITY"])
            if entry.get("MESSAGE_ID") != "69dab32e21694f4ab0d648ed1a1c09ce":
                problems.append("MESSAGE_ID " + str(entry.get("MESSAGE_ID")))
            if record["result"] not in entry.get("MESSAGE", ""):
                problems.append("MESSAGE without the result: " + entry.get("MESSAGE", ""))
        else:
            level_text, facility, app, msgid, sd, msg = line.split("\t", 5)
            params = sd_params(sd)
            record = json.loads(params.pop("record"))
            fields = {k.upper(): v for k, v in params.items()}
            level = int(level_text)
            if (facility, app, msgid) != ("1", "halvor-cli", "audit"):
                problems.append("facility, app, msgid: %s %s %s" % (facility, app, msgid))
            if record["result"] not in msg:
                problems.append("MSG without the result: " + msg)
        got.append(canonical(record))
        if fields != facts(record):
            problems.append("fields %s differ from the record %s" % (fields, facts(record)))
        if level != severity(record):
            problems.append("%s has severity %d, not %d" % (record["result"], level, severity(record)))
    if sorted(got) != expected:
        problems.append("%d entries do not match the file's %d records" % (len(got), len(expected)))
    for problem in problems:
        print(mode + ": " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
