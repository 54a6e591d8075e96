#!/bin/sh
# Dependencies point down: the core, the ports and the component never include a host adapter,
# and the core includes nothing of the layers above it. A host sees the component through its
# public headers only: those of src/component and src/views. The page's stages (src/page,
# src/listing) and the path rules (src/paths) are the component's own, and no public header
# passes them on.
cd "$(dirname "$0")/../../src" || exit 2
status=0
below_hosts=$(grep -rn '#include "hosts/' core port component page listing paths views)
if [ -n "$below_hosts" ]; then
  echo "includes a host adapter from below src/hosts:"; echo "$below_hosts"; status=1
fi
core_up=$(grep -rn '#include "' core | grep -v '#include "core/')
if [ -n "$core_up" ]; then
  echo "src/core includes from a layer above it:"; echo "$core_up"; status=1
fi
port_up=$(grep -rn '#include "' port | grep -v '#include "\(core\|port\)/')
if [ -n "$port_up" ]; then
  echo "src/port includes from a layer above it:"; echo "$port_up"; status=1
fi
# The POSIX layer knows the folder cache above it only as the KeptFolders it defines.
posix_up=$(grep -rn '#include "hosts/\(cache\|cgi\|http\|script\|archive\)/' hosts/posix)
if [ -n "$posix_up" ]; then
  echo "src/hosts/posix includes from a layer above it:"; echo "$posix_up"; status=1
fi
inner='#include "\(page\|listing\|paths\)/'
host_inner=$(grep -rn "$inner" hosts ../apps)
if [ -n "$host_inner" ]; then
  echo "a host includes a header that is not one of the component's public ones:"
  echo "$host_inner"; status=1
fi
public_inner=$(grep -rn --include='*.h' "$inner" component views)
if [ -n "$public_inner" ]; then
  echo "a public header of the component includes one of its own stages:"
  echo "$public_inner"; status=1
fi
exit $status
