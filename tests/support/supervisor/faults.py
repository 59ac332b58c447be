"""The fault filter of one direction: drop (every n-th or with a seeded
probability), duplicate, reorder within a window, delay. Each frame goes
through pass_frame(frame, out); out(frame) is called for every frame that
leaves the filter, now or later."""
import random


class Filter:
    def __init__(self, loop, direction, emit):
        self.loop, self.direction, self.emit = loop, direction, emit
        self.drop_every = self.dup_every = 0
        self.drop_p = 0.0
        self.rand = random.Random(1)
        self.window = 0
        self.delay_s = 0.0
        self.n = 0
        self.held = []
        self.stats = dict(passed=0, dropped=0, duplicated=0, reordered=0, delayed=0)

    def set(self, action, every=0, p=0.0, seed=None, window=0, ms=0):
        if action == "drop":
            self.drop_every, self.drop_p = int(every), float(p)
            if seed is not None:
                self.rand.seed(int(seed))
        elif action == "dup":
            self.dup_every = int(every)
        elif action == "reorder":
            self.window = int(window)
        elif action == "delay":
            self.delay_s = int(ms) / 1000.0
        elif action == "off":
            self.drop_every = self.dup_every = self.window = 0
            self.drop_p = self.delay_s = 0.0
        else:
            raise ValueError("fault: unknown action %r" % action)

    def active(self):
        return bool(self.drop_every or self.drop_p or self.dup_every or self.window or self.delay_s)

    def pass_frame(self, frame, out, what=""):
        self.n += 1
        n = self.n
        if (self.drop_every and n % self.drop_every == 0) or (self.drop_p and self.rand.random() < self.drop_p):
            self.stats["dropped"] += 1
            self.emit("fault", dir=self.direction, action="drop", n=n, frame=what)
            return
        copies = [frame]
        if self.dup_every and n % self.dup_every == 0:
            self.stats["duplicated"] += 1
            self.emit("fault", dir=self.direction, action="dup", n=n, frame=what)
            copies.append(frame)
        for f in copies:
            self._order(f, out, n, what)

    def _order(self, frame, out, n, what):
        if not self.window:
            self._emit_later(frame, out)
            return
        self.held.append((frame, n, what))
        if len(self.held) == 1:
            # a held frame never waits more than a short while for company
            self.loop.later(0.05, lambda: self.flush(out))
        if len(self.held) >= self.window:
            self.flush(out)

    def flush(self, out):
        held, self.held = self.held, []
        if len(held) > 1:
            self.stats["reordered"] += len(held)
            self.emit("fault", dir=self.direction, action="reorder", frames=",".join(str(n) for _, n, _ in held))
            held.reverse()
        for frame, _, _ in held:
            self._emit_later(frame, out)

    def _emit_later(self, frame, out):
        self.stats["passed"] += 1
        if self.delay_s:
            self.stats["delayed"] += 1
            self.loop.later(self.delay_s, lambda: out(frame))
        else:
            out(frame)
