"""Other builds of the program, measured beside it with logging off to see what
a change buys: the --variant LABEL=PATH option of the benchmark scripts.

Each one becomes a server named "variant-LABEL" that harness.Server runs from
PATH, with every log flag off, or with the program's default logging when
LABEL ends with "+logs" (new+logs=PATH)."""
import argparse
import os

PREFIX = "variant-"
LOGGING_SUFFIX = "+logs"
# Server name -> the build's path, for every variant given so far.
PATHS = {}


def register(text):
    """Takes LABEL=PATH; the server name it is measured under."""
    label, sep, path = text.partition("=")
    if not sep or not label or not path:
        raise argparse.ArgumentTypeError("a variant is LABEL=PATH, not %r" % text)
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("variant %s: no program at %s" % (label, path))
    name = PREFIX + label
    PATHS[name] = os.path.abspath(path)
    return name


def default_logging(name):
    """Whether the variant runs with the program's default logging."""
    return name in PATHS and name.endswith(LOGGING_SUFFIX)


def label(name):
    """The LABEL of a variant's server name."""
    return name[len(PREFIX):]


def add_option(parser):
    """--variant LABEL=PATH, repeatable; the parsed value is the list of server names."""
    parser.add_argument("--variant", action="append", default=[], type=register, metavar="LABEL=PATH",
                        help="another build of the program, measured with logging off")
