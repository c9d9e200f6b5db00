-- wrk script: every request asks for a range of the file at a random offset.
-- Arguments (after --): the file's size, the range's length and the alignment
-- of its start, in bytes.
local size, length, align

local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("id", threads)
end

function init(args)
    size, length, align = tonumber(args[1]), tonumber(args[2]), tonumber(args[3])
    -- Each thread its own sequence.
    math.randomseed(os.time() * 64 + id)
end

function request()
    local a = math.random(0, math.floor((size - length) / align)) * align
    wrk.headers["Range"] = string.format("bytes=%d-%d", a, a + length - 1)
    return wrk.format()
end
