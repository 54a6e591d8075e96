-- Requests the paths given after "--" in turn, each wrk thread starting at a place of its own.
local paths = {}
local next = 0

function init(args)
  for _, path in ipairs(args) do
    paths[#paths + 1] = path
  end
  next = math.random(#paths)
end

function request()
  next = next % #paths + 1
  return wrk.format("GET", paths[next])
end
