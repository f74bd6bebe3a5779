# The options of every module that runs one of the merik programs.


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  chdir:
    description:
      - The module's working directory on the host, which holds its C(etc/merik.toml).
      - The programs read their settings from the directory they start in, never from C(/etc).
    type: path
    required: true
  bin_dir:
    description:
      - The directory of the merik programs on the host.
    type: path
    default: /usr/bin
  timeout:
    description:
      - Seconds each program run may take. When they are up the program gets C(SIGTERM), and
        whatever is left of it a few seconds later C(SIGKILL); the task then fails as timed out.
    type: int
    default: 120
"""
