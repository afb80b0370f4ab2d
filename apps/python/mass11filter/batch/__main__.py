# SPDX-License-Identifier: Apache-2.0
"""python3 -m mass11filter.batch: the command line (cli.main)."""

import sys

# Through the package's own modules, not this __main__: the workers are sent
# their functions by name, which they import, rather than by value.
from mass11filter.batch.cli import main

sys.exit(main())
