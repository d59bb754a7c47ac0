"""A BBS of 32767 users for the benchmark: about 3000 active users with many
shared keys; the rest deleted, locked out or below the new-user level.
With --alike: every user active, all of them with one password and one
birthday, each with a phone and a name of their own (the board on which
the combined run must not pair everyone with everyone). With --towns: the
active users in 40 towns, so that a town and another key pair them. With
--close-names: every user active, all of them with one birthday and a
name one letter from others', in groups of 100 that share a phone (the
most that still pair), whose names are two edits apart or more: every
pair of a group has its names compared, and none is close; with
--close-long-names the same with names of 16 letters, to which two edits
apply, three apart or more in a group. With --pairs:
every user active, in 3300 households of about ten that share a phone, a
birthday and a town of ten households (about 146,000 pairs, a DUPEALL.OUT
of about 15 MB): the board of a nightly sweep with a cleared list and a
last report of any size. With --real-names: every user active, each with a
full name of 12 letters or more from the lists of given and family names
beside this file, in towns of 100, whose every pair has its names
compared. With --disjoint: every user active, with aliases, in groups of
100 on each of four keys (phone, password, birthday, city) such that two
users share one key at most, every name and alias of 20 letters (three
names from the lists): every pair of every group has its names and
aliases compared, and few are close.

    make_big.py FOLDER [--alike | --towns | --close-names | --close-long-names | --pairs | --real-names
                        | --disjoint]"""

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


def close_names(out, long_names=False):
    """With `long_names`, each name of 16 letters: two words of three where
    one had one, any two of a group three edits apart or more (two words
    each two apart, the second taken in another order), and Leeward for
    Lee, so that up to two edits are allowed and none is close."""
    group = 100
    words = far_apart_words(group)
    if long_names:
        words = [f"{words[n]} {words[(37 * n + 11) % group]}" for n in range(group)]
    family = "Leeward" if long_names else "Lee"
    users = [bf.user(f"{words[n % group]} {family} {n // group:03d}", f"pw{n}", f"555-{n // group:04d}", "01-01-70",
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


def names_from(file_name):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), file_name)) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


GIVEN, FAMILY = names_from("first_names.txt"), names_from("last_names.txt")


def birthday_on(day):
    """Day `day` of the 12 x 28 x 40 dates from 1950 on."""
    return f"{1 + day % 12:02d}-{1 + day // 12 % 28:02d}-{50 + day // 336 % 40}"


def real_names(out):
    rng = random.Random(2028)
    full = [f"{given} {family}" for given in GIVEN for family in FAMILY if len(given) + len(family) >= 12]
    users = [bf.user(rng.choice(full), f"pw{n}", f"555-{n:05d}", birthday_on(rng.randrange(12 * 28 * 40)), level=20,
                     city=f"Town {n // 100}") for n in range(COUNT)]
    print(bf.make_tree(out, users))


# The groups of the board of disjoint groups: user n is the point (n % 100,
# n // 100) of the plane over the integers modulo a prime, and its group of
# key k is the line of slope k through it. Two lines of two slopes meet in
# one point: two users share one key at most. Each line holds one point of
# each of the 100 columns: no group is too common to pair.
PRIME = 331
assert COUNT <= 100 * PRIME


def disjoint(out):
    rng = random.Random(2029)
    twenty = [f"{given} {middle} {family}" for given in GIVEN for middle in GIVEN if middle != given
              for family in FAMILY if len(given) + len(middle) + len(family) == 20]
    users = []
    for n in range(COUNT):
        x, y = n % 100, n // 100
        line = [(y - k * x) % PRIME for k in range(4)]
        users.append(bf.user(rng.choice(twenty), f"pw{line[1]}", f"555-{line[0]:04d}", birthday_on(line[2]), level=20,
                             city=f"Town {line[3]}", Alias=rng.choice(twenty)))
    print(bf.make_tree(out, users, aliases=1))


def main():
    out = sys.argv[1]
    if sys.argv[2:] == ["--real-names"]:
        real_names(out)
        return
    if sys.argv[2:] == ["--disjoint"]:
        disjoint(out)
        return
    if sys.argv[2:] == ["--alike"]:
        alike(out)
        return
    if sys.argv[2:] in (["--close-names"], ["--close-long-names"]):
        close_names(out, sys.argv[2] == "--close-long-names")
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
