#!/usr/bin/env python3
"""The peer of the key reaction figure: Debian's python3-pexpect driving the
sample wizard through its default run with the installer's answers.

Usage: pexpect_drive.py DELAYS_FILE NODE ENTRY [ARG...]

Spawns NODE ENTRY ARG... in a pseudo terminal of the installer's size, with
the environment the installer gives the wizard (TERM, FORCE_COLOR, CI added
to the inherited one) and the home folder as working folder. Each question
of the default run is waited for until its frame has been drawn to its end
("└"), then the installer's pause (600 or 800 ms) is slept and the keys the
installer sends for it are written (without pexpect's own 50 ms pause before
a send, which the installer's pause replaces). DELAYS_FILE gets one line per answer:
"<question>\\t<delay ms>\\t<keys as JSON>", in order. Exits non-zero when the
wizard does not reach its completion text or fails.
"""
import json
import os
import re
import sys
import time

import pexpect

DOWN, UP, ENTER, SPACE = "\x1b[B", "\x1b[A", "\r", " "

# The installer's rules for the questions of the default run: the question
# text that triggers each, the keys it sends (positions as the sample wizard
# lists its options) and the pause before them. The sign-in needs no keys:
# the sandbox browser approves it.
RULES = [
    ("继续吗", ENTER, 600),                             # security notice, Yes highlighted
    ("安装引导模式", ENTER, 600),                        # 快速开始 is the first option
    ("模型/认证提供商", DOWN * 4 + ENTER, 800),          # Qwen is the fifth provider
    ("Qwen 认证方法", ENTER, 600),                       # Qwen OAuth first
    ("默认模型", ENTER, 600),                            # 保持当前 first
    ("选择通道", None, 600),                             # 暂时跳过, counted from the highlight
    ("现在配置技能", DOWN + ENTER, 600),                 # No, second
    ("启用钩子", None, 600),                             # 暂时跳过: Space, then Enter
    ("孵化", None, 600),                                 # 打开网页界面, counted from the highlight
]

ANSI = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]")


def options_after_highlight(frame):
    """The frame's option lines (ANSI removed) from the highlighted one on."""
    lines = [ANSI.sub("", l) for l in frame.replace("\r", "").split("\n")]
    opts = [l for l in lines if re.search(r"[●○◻◼]", l)]
    at = next((k for k, l in enumerate(opts) if "●" in l or "◼" in l), 0)
    return opts, at


def keys_for(question, keys, frame):
    if keys is not None:
        return keys
    opts, at = options_after_highlight(frame)
    target = {"选择通道": "暂时跳过", "启用钩子": "暂时跳过", "孵化": "打开网页界面"}[question]
    where = next(k for k, l in enumerate(opts) if target in l)
    if question == "启用钩子":
        return DOWN * where + SPACE + ENTER
    return DOWN * (where - at) + ENTER


def main():
    delays_file, command = sys.argv[1], sys.argv[2:]
    env = dict(os.environ, TERM="xterm-256color", FORCE_COLOR="1", CI="false")
    child = pexpect.spawn(command[0], command[1:], env=env, cwd=os.path.expanduser("~"),
                          dimensions=(60, 220), encoding="utf-8", codec_errors="replace", timeout=60)
    # pexpect sleeps 50 ms before every send unless told otherwise; the
    # installer's own pause stands in for it here, as in the installer.
    child.delaybeforesend = None
    with open(delays_file, "w", encoding="utf-8") as out:
        for question, keys, delay in RULES:
            # The whole frame: the question's text, then its closing corner.
            child.expect(re.compile(re.escape(question) + r".*?└", re.S))
            frame = child.after
            sent = keys_for(question, keys, frame)
            time.sleep(delay / 1000)
            child.send(sent)
            out.write(f"{question}\t{delay}\t{json.dumps(sent)}\n")
            out.flush()
    child.expect("安装引导完成")
    child.expect(pexpect.EOF)
    child.close()
    if child.exitstatus != 0:
        sys.exit(f"the wizard exited with {child.exitstatus}")


if __name__ == "__main__":
    main()
