"""The findings of one test script: every failed check is kept, and the
script ends by listing them, with status 1 when there is one."""

failures = []


def check(cond, what, detail=""):
    if not cond:
        failures.append(f"{what}\n{detail}" if detail else what)
    return cond


def report():
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0
