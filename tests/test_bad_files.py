"""BBS files as old or damaged software leaves them: every length around a
record boundary, empty files, integers at their extremes, flags of any
value, texts that fill their fields, and passwords that must never show."""

import os
import random
import shutil
import unittest

from varnok_testing import MASK, BbsTestCase, U, bf, summary

INT16 = (-32768, -32767, -1, 0, 1, 32766, 32767)


class Lengths(BbsTestCase):
    def check(self, label, damage, message=None, counts=None, aliases=1):
        with self.subTest(label):
            shutil.rmtree(os.path.join(self.root, "BBS"), True)
            self.tree([U("A", "1"), U("B", "1")], aliases=aliases)
            damage()
            run = self.run_varnok()
            if message:
                self.assertEqual((run.code, run.body), (1, message))
            else:
                self.assertEqual(run.code, 0, run.body)
                if counts:
                    self.assertTrue(run.body.endswith(counts), run.body[-160:])

    def resize(self, name, size, node=False):
        return lambda: os.truncate(os.path.join(self.node, name) if node else self.path(name), size)

    def test_every_length_around_a_record_boundary(self):
        for size in (255, 256, 257):
            message = "Disk read error: SYSDAT1.DAT" if size < 256 else None
            self.check(f"SYSDAT1.DAT of {size}", self.resize("SYSDAT1.DAT", size), message)
            message = "Disk read error: SYSDAT2.DAT" if size < 256 else None
            self.check(f"SYSDAT2.DAT of {size}", self.resize("SYSDAT2.DAT", size, node=True), message)
        for name, sizes in (("MCONF.DAT", (0, 255, 256, 257)), ("FAREA.DAT", (0, 1279, 1280, 2559)),
                            ("USERS.SUP", (0, 1, 33))):
            for size in sizes:
                self.check(f"{name} of {size}", self.resize(os.path.join("MWORK", name), size))
        # Two users of "1" are written; a cut record is no user.
        for size, users in ((0, 0), (255, 0), (256, 1), (257, 1), (511, 1), (512, 2), (513, 2)):
            self.check(f"USERS.DAT of {size}", self.resize(os.path.join("MWORK", "USERS.DAT"), size),
                       counts=summary(users, users - 1 if users else 0))
        for index in ("USERS.IDX", "ALIAS.IDX"):
            for size in (0, 11, 12, 13):
                message = f"Disk read error: {index}" if size < 12 else None
                self.check(f"{index} of {size}", self.resize(os.path.join("MWORK", index), size),
                           message)

    def test_more_users_than_the_old_index_limit(self):
        count = 10923
        self.tree([U("A", "1")] * count)
        with open(self.path("MWORK", "USERS.IDX"), "wb") as f:
            f.write(bf.index_file(count))
        run = self.run_varnok()
        self.assertEqual(run.code, 0)
        self.assertTrue(run.body.endswith(summary(3000, 2999)), run.body[-160:])


class Values(BbsTestCase):
    def test_security_levels_at_their_extremes(self):
        for new_user in INT16:
            with self.subTest(new_user=new_user):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                self.tree([U(f"L{level}", "1", level=level) for level in INT16],
                          new_user_level=new_user)
                run = self.run_varnok()
                kept_users = [level for level in INT16 if level >= new_user]
                self.assertEqual(run.code, 0)
                self.assertTrue(run.body.endswith(summary(
                    len(kept_users), max(len(kept_users) - 1, 0), len(INT16) - len(kept_users))),
                    run.body[-160:])

    def test_flags_of_any_value_count_as_set(self):
        values = (1, 2, -1, 256, -32768, 32767)
        self.tree([U("Del", "1", deleted=v) for v in values]
                  + [U("Lock", "1", locked=v) for v in values] + [U("Kept", "1")])
        run = self.run_varnok()
        self.assertTrue(run.body.endswith(summary(1, 0, 0, len(values), len(values))))


class Passwords(BbsTestCase):
    """With the password key, no password reaches the console, standard
    error or the report, whatever the passwords and names are."""

    def test_no_password_is_ever_shown(self):
        rng = random.Random(7)
        for round in range(25):
            with self.subTest(round=round):
                shutil.rmtree(os.path.join(self.root, "BBS"), True)
                # Passwords of a shape that the program's own words never take,
                # some repeated, some in other letter case, some blank.
                pool = [f"Qz{rng.randrange(10 ** rng.randrange(1, 12))}" for _ in range(6)]
                users, names = [], []
                for n in range(rng.randrange(1, 30)):
                    password = rng.choice(pool + [p.lower() for p in pool] + ["   ", "", "Qz" + "9" * 14])
                    # Some names hold a password: those may show as names.
                    name = rng.choice([f"User{n}", f"{rng.choice(pool)}son"])
                    names.append(name)
                    users.append(U(name, password=password, level=rng.choice((5, 10, 20)),
                                   deleted=int(rng.random() < .1), locked=int(rng.random() < .1)))
                names += ["Pat", "Sam"]
                users += [U("Pat", password="Qz1"), U("Sam", password="Qz1")]
                self.tree(users)
                run = self.run_varnok("P")
                shown = [run.body, run.err, run.report("DUPEPSW.OUT").decode("latin-1")]
                for text in shown:
                    for name in sorted(names, key=len, reverse=True):
                        text = text.replace(name, "")
                    self.assertNotIn("Qz", text)
                    self.assertNotIn("qz", text)
                self.assertEqual(run.code, 0)
                self.assertIn(f"{MASK}:  users ", run.body)


if __name__ == "__main__":
    unittest.main()
