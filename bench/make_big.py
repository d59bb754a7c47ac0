"""A BBS of 32767 users for the benchmark: about 3000 active users with many
shared keys; the rest deleted, locked out or below the new-user level.
With --alike: every user active, all of them with one password and one
birthday, each with a phone and a name of their own (the board on which
the combined run must not pair everyone with everyone). With --towns: the
active users in 40 towns, so that a town and another key pair them. With
--close-names: every user active, all of them with one birthday and a
name one letter from others', in groups of 100 that share a phone (the
most that still pair), whose names are two edits apart or more: every
pair of a group has its names compared, and none is close. With --pairs:
every user active, in 3300 households of about ten that share a phone, a
birthday and a town of ten households (about 146,000 pairs, a DUPEALL.OUT
of about 15 MB): the board of a nightly sweep with a cleared list and a
last report of any size.

    make_big.py FOLDER [--alike | --towns | --close-names | --pairs]"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bbsfiles as bf  # noqa: E402

COUNT = 32767
ACTIVE = 2990
TOWNS = 40
HOUSEHOLDS = 3300


def alike(out):
    users = [bf.user(f"User {n}", "PASSWORD", f"555-{n:05d}", "01-01-70", level=20, city=f"Town {n % 5000}")
             for n in range(1, COUNT + 1)]
    print(bf.make_tree(out, users))


def edits(a, b):
    """Letters added, dropped, changed or swapped with the next."""
    rows = [list(range(len(b) + 1))] + [[i] + [0] * len(b) for i in range(1, len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            rows[i][j] = min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                rows[i][j] = min(rows[i][j], rows[i - 2][j - 2] + 1)
    return rows[-1][-1]


def far_apart_words(count):
    """Words of three letters, each two edits or more from every other."""
    words = []
    for n in range(26 ** 3):
        word = "".join(chr(65 + n // 26 ** k % 26) for k in (2, 1, 0))
        if all(edits(word, other) >= 2 for other in words):
            words.append(word)
            if len(words) == count:
                return words
    raise ValueError(count)


def close_names(out):
    group = 100
    words = far_apart_words(group)
    users = [bf.user(f"{words[n % group]} Lee {n // group:03d}", f"pw{n}", f"555-{n // group:04d}", "01-01-70",
                     level=20, city="") for n in range(COUNT)]
    print(bf.make_tree(out, users))


# The ten households of a town each have a word of their own in their names,
# so that no two users of a town but of two households have similar names.
HOUSEHOLD_WORDS = ("Amber", "Birch", "Cedar", "Dune", "Elm", "Fern", "Grove", "Heath", "Ivy", "Juniper")


def households(out):
    def birthday(home):
        return f"{1 + home % 12:02d}-{1 + home // 12 % 28:02d}-{50 + home // 336}"

    users = [bf.user(f"User {n} {HOUSEHOLD_WORDS[n % HOUSEHOLDS % 10]}", f"pw{n}", f"555-{n % HOUSEHOLDS:05d}",
                     birthday(n % HOUSEHOLDS), level=20, city=f"Town {n % HOUSEHOLDS // 10}")
             for n in range(1, COUNT + 1)]
    print(bf.make_tree(out, users))


def main():
    out = sys.argv[1]
    if sys.argv[2:] == ["--alike"]:
        alike(out)
        return
    if sys.argv[2:] == ["--close-names"]:
        close_names(out)
        return
    if sys.argv[2:] == ["--pairs"]:
        households(out)
        return
    # With --towns, the users live in a few hundred towns, so that a town
    # and a key make pairs: the board of the nightly sweep.
    towns = sys.argv[2:] == ["--towns"]
    rng = random.Random(1994)
    active = set(rng.sample(range(COUNT), ACTIVE))
    users = []
    # Fewer phones and passwords on the board of towns: about 1,200 pairs.
    phones, passwords = (150, 300) if towns else (2500, 2000)
    for n in range(COUNT):
        phone = f"555-{rng.randrange(phones):04d}"
        birthday = f"{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}-{rng.randrange(50, 80)}"
        password = f"pw{rng.randrange(passwords)}"
        city = f"Town {rng.randrange(TOWNS)}" if towns else "Springfield, IL"
        if n in active:
            users.append(bf.user(f"User {n + 1}", password, phone, birthday, level=20, city=city))
        else:
            kind = n % 3
            users.append(bf.user(f"Gone {n + 1}", password, phone, birthday,
                                 level=5 if kind == 0 else 20,
                                 deleted=int(kind == 1), locked=int(kind == 2)))
    print(bf.make_tree(out, users))


if __name__ == "__main__":
    main()
