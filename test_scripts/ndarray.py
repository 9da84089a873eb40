"""The ndarray record reader under its old name: ``python3 test_scripts/ndarray.py FILE`` and
``from ndarray import read_ndarrays`` keep working. The reader itself is zuvedevu3_ndarray
(installable with ``pip install ./test_scripts``; see that module for the format and options).
"""

import sys

from zuvedevu3_ndarray import (MAX_ELEMENTS, NdarrayFormatError, Record,  # noqa: F401
                               iter_records, main, read_ndarrays, read_records)

if __name__ == "__main__":
    sys.exit(main())
