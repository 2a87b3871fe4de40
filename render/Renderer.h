#pragma once

// API selectors; any other value selects no back end.
const int API_OPENGL = 0;
const int API_DIRECT3D = 1;

// Forwards each operation to the back end of the API started last.
class Renderer
{
public:
    static Renderer* Instance();

    bool Init(int requestedApi);
    void Shutdown();
    bool InitScene();
    void Resize(int width, int height, float fieldOfView);
    bool Draw();

private:
    // Not reset by Shutdown: until the next Init, calls still reach the stopped back end.
    int api = API_OPENGL;
};
