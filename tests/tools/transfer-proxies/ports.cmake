# Ports of the transfer proxy peers (see start.sh) and the locks of those ports, for the fixture
# and for the tests that use it.
set(PM_TRANSFER_PROXY_BASE 27200)
set(PM_TRANSFER_PROXY_LOCKS)
foreach(i 0 1 2 3 4 5 6 7 8 10)
  math(EXPR port "${PM_TRANSFER_PROXY_BASE} + ${i}")
  list(APPEND PM_TRANSFER_PROXY_LOCKS port${port})
endforeach()
