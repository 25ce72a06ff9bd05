# Sourced by the scripts that run the suites (scripts/test, scripts/sanitize).
# Processes that outlive the suite. Every process a test starts carries this marker in
# its environment (tests that build an environment from scratch pass it on); once ctest
# has ended, any process still carrying it was left behind: it is named, killed, and the
# run fails. Only shell built-ins read /proc here, so the check never finds itself.
export KELO_TEST_MARKER="kelo-test-$$-$RANDOM$RANDOM"
marked_processes() {
  local dir entry
  marked=()
  for dir in /proc/[0-9]*; do
    [[ ${dir#/proc/} == "$$" ]] && continue
    while IFS= read -r -d '' entry; do
      if [[ $entry == "KELO_TEST_MARKER=$KELO_TEST_MARKER" ]]; then marked+=("${dir#/proc/}"); break; fi
    done 2>/dev/null < "$dir/environ" || true
  done
}
fail_on_processes_left_by_tests() {
  local marked
  marked_processes
  ((${#marked[@]} == 0)) && return 0
  # A process killed by the last teardown may still be on its way out.
  sleep 1
  marked_processes
  ((${#marked[@]} == 0)) && return 0
  echo "Processes started by tests outlived the suite:" >&2
  ps -o pid=,args= -p "$(IFS=,; echo "${marked[*]}")" >&2 || true
  kill -KILL "${marked[@]}" 2>/dev/null || true
  return 1
}
